#pragma once
// A tracker reports usage as hits of the Universal Analytics Measurement Protocol: it keeps the
// parameters every hit carries (tracking id, client id, application, screen, language) and hands
// each hit it builds to a hit store. Nothing is sent at the moment of reporting.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace corvane::analytics {

// Custom dimensions and metrics by their index (from 1): the parameters "cd" + n and "cm" + n.
using CustomValues = std::map<int, std::string>;

struct TransactionItem {
  std::string sku;
  std::string name;
  std::string category;
  double price = 0.0;
  std::int64_t quantity = 0;
};

struct Transaction {
  std::string id;
  std::string affiliation;
  std::vector<TransactionItem> items;
};

class Tracker {
 public:
  // A tracker still enabled stores a closing appview hit ("cd" "exit", "sc" "end").
  virtual ~Tracker() = default;

  // Each returns whether the hit was stored (true also when the store runs dry); false at once
  // while the tracker is disabled.
  // An appview hit; false for an empty screen name.
  virtual bool SendView(const std::string& screenName, const CustomValues& dimensions,
                        const CustomValues& metrics) = 0;
  // An event hit; value -1 stands for none (no "ev").
  virtual bool SendEvent(const std::string& category, const std::string& action,
                         const std::string& label, std::int64_t value,
                         const CustomValues& dimensions, const CustomValues& metrics) = 0;
  // A transaction hit, then one item hit per item; false for a missing transaction or when any
  // hit was not stored (every hit is attempted).
  virtual bool SendTransaction(const Transaction* transaction) = 0;
  virtual bool SendException(bool fatal, const std::string& description) = 0;
  virtual bool SendTiming(const std::string& category, double time, const std::string& variable,
                          const std::string& label) = 0;
  virtual bool SendSocial(const std::string& network, const std::string& action,
                          const std::string& target) = 0;
  // Final: the tracker sends nothing more, not even its closing hit.
  virtual void Disable() = 0;

  // The identity setters ignore an empty text and do nothing once the first hit was sent.
  virtual std::string GetTrackingId() = 0;
  virtual void SetAppName(const std::string& name) = 0;
  virtual std::string GetAppName() = 0;
  virtual void SetAppId(const std::string& id) = 0;
  virtual std::string GetAppId() = 0;
  virtual void SetAppVersion(const std::string& version) = 0;
  virtual std::string GetAppVersion() = 0;
  virtual void SetAnonymizeIp(bool anonymize) = 0;
  virtual bool GetAnonymizeIp() = 0;
  // Two numbers kept for the owner; no hit reads them.
  virtual void SetValueA(double value) = 0;
  virtual double GetValueA() = 0;
  virtual std::string GetClientId() = 0;
  // These three always write, an empty text included.
  virtual void SetReferrer(const std::string& referrer) = 0;
  virtual std::string GetReferrer() = 0;
  virtual void SetCampaignName(const std::string& name) = 0;
  virtual std::string GetCampaignName() = 0;
  virtual void SetValueB(double value) = 0;
  virtual double GetValueB() = 0;
  virtual void SetViewportSize(const std::string& size) = 0;
};

}  // namespace corvane::analytics
