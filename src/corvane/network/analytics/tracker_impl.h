#pragma once
// The tracker: standing parameters sent with every hit, next-hit parameters sent with the next hit
// only (the session control "sc"), and the keys each hit type must carry. Every hit goes through
// Send, which builds it and hands it to the hit store.

#include <map>
#include <mutex>
#include <string>

#include "corvane/network/analytics/system_facts.h"
#include "corvane/network/analytics/tracker.h"

namespace corvane::analytics {

class HitStore;

// Parameter maps, ordered byte-wise by key.
using Parameters = std::map<std::string, std::string>;

enum HitType : int {
  kAppViewHit = 0,
  kEventHit = 1,
  kTransactionHit = 2,
  kItemHit = 3,
  kExceptionHit = 4,
  kTimingHit = 5,
  kSocialHit = 6,
};

class TrackerImpl final : public Tracker {
 public:
  // store is not owned and must outlive the tracker. The facts give "sr" and "ul".
  TrackerImpl(HitStore* store, const std::string& clientId, const std::string& trackingId,
              const std::string& appName, const std::string& appVersion, const SystemFacts& facts);
  ~TrackerImpl() override;

  bool SendView(const std::string& screenName, const CustomValues& dimensions,
                const CustomValues& metrics) override;
  bool SendEvent(const std::string& category, const std::string& action, const std::string& label,
                 std::int64_t value, const CustomValues& dimensions,
                 const CustomValues& metrics) override;
  bool SendTransaction(const Transaction* transaction) override;
  bool SendException(bool fatal, const std::string& description) override;
  bool SendTiming(const std::string& category, double time, const std::string& variable,
                  const std::string& label) override;
  bool SendSocial(const std::string& network, const std::string& action,
                  const std::string& target) override;
  void Disable() override;

  std::string GetTrackingId() override { return Get("tid"); }
  void SetAppName(const std::string& name) override { SetIdentity("an", name); }
  std::string GetAppName() override { return Get("an"); }
  void SetAppId(const std::string& id) override { SetIdentity("aid", id); }
  std::string GetAppId() override { return Get("aid"); }
  void SetAppVersion(const std::string& version) override { SetIdentity("av", version); }
  std::string GetAppVersion() override { return Get("av"); }
  void SetAnonymizeIp(bool anonymize) override;
  bool GetAnonymizeIp() override { return Get("aip") == "1"; }
  void SetValueA(double value) override;
  double GetValueA() override;
  std::string GetClientId() override { return Get("cid"); }
  void SetReferrer(const std::string& referrer) override { SetStanding("dr", referrer); }
  std::string GetReferrer() override { return Get("dr"); }
  void SetCampaignName(const std::string& name) override { SetStanding("cn", name); }
  std::string GetCampaignName() override { return Get("cn"); }
  void SetValueB(double value) override;
  double GetValueB() override;
  void SetViewportSize(const std::string& size) override { SetStanding("vp", size); }

  void SetTrackingId(const std::string& id) { SetIdentity("tid", id); }
  void SetClientId(const std::string& id) { SetIdentity("cid", id); }

  // Builds a hit of the type from the standing, next-hit and given parameters and stores it;
  // false when the type is unknown, a required key is missing or the store failed. The next-hit
  // parameters are emptied in every case.
  bool Send(int type, const Parameters& hitParameters);

 private:
  bool SendWith(int type, Parameters parameters, const CustomValues& dimensions,
                const CustomValues& metrics);
  std::string Get(const std::string& key);
  void SetIdentity(const std::string& key, const std::string& value);
  void SetStanding(const std::string& key, const std::string& value);

  // Getters and setters take it too, so a report on one thread never races a hit on another.
  std::mutex mutex_;
  bool hitSent_ = false;
  bool enabled_ = true;
  Parameters standing_;
  Parameters nextHit_;
  HitStore* store_;
  double valueA_ = 0.0;
  double valueB_ = 30.0;
};

}  // namespace corvane::analytics
