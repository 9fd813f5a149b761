/*
 * Turns usage reports into encoded query strings and hands them to the hit store. Each report
 * method builds a small map and passes it to SendWith, which stops disabled trackers and adds the
 * custom values; Send then merges it with the standing and next-hit parameters, checks the
 * required keys and stores the result. One non-recursive mutex guards the shared state, so it has
 * to be released before a call to another method that takes it. The first call to Send also
 * freezes the identity parameters.
 */
#include "corvane/network/analytics/tracker_impl.h"

#include <array>
#include <vector>

#include "corvane/core/number_text.h"
#include "corvane/core/percent_encoding.h"
#include "corvane/network/analytics/dispatcher.h"

namespace corvane::analytics {
namespace {

constexpr const char* kProtocolVersion = "1";

struct HitTypeInfo {
  const char* text;
  std::vector<const char*> required;  // beyond "an", "tid" and "cid"
};

// The order has to match the HitType values, which serve as indexes: kItemHit is 3 and picks
// "item". Only the presence of a required key is checked later, so an empty value passes.
const std::array<HitTypeInfo, 7>& HitTypes() {
  static const std::array<HitTypeInfo, 7> types = {{
      {"appview", {"cd"}},
      {"event", {"ec", "ea"}},
      {"transaction", {"ti", "ta"}},
      {"item", {"ti", "in", "ic", "iv", "iq", "ip"}},
      {"exception", {"exd", "exf"}},
      {"timing", {"utc", "utt", "utv", "utl"}},
      {"social", {"sn", "sa", "st"}},
  }};
  return types;
}

void WriteCustomValues(const char* prefix, const CustomValues& values, Parameters& parameters) {
  // Index 3 with prefix "cd" becomes the key "cd3". Assignment replaces an entry already under
  // that key.
  for (const auto& [index, value] : values) parameters[prefix + std::to_string(index)] = value;
}

}  // namespace

TrackerImpl::TrackerImpl(HitStore* store, const std::string& clientId,
                         const std::string& trackingId, const std::string& appName,
                         const std::string& appVersion, const SystemFacts& facts)
    : store_(store) {
  // The setters skip empty texts, so an empty client id, tracking id or application name leaves
  // its key missing, and Send then rejects every hit until it is set. The version is not required.
  SetClientId(clientId);
  SetTrackingId(trackingId);
  SetAppName(appName);
  SetAppVersion(appVersion);
  nextHit_["sc"] = "start";
  standing_["sr"] = facts.screenResolution;
  standing_["ul"] = facts.language;
}

TrackerImpl::~TrackerImpl() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!enabled_) return;
    nextHit_["sc"] = "end";
  }
  SendView("exit", {}, {});
}

bool TrackerImpl::Send(int type, const Parameters& hitParameters) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Set before any check, so even a rejected hit freezes the identity.
  hitSent_ = true;
  // emplace keeps an entry that is already waiting, so a hit's own parameters cannot replace the
  // session control.
  for (const auto& [key, value] : hitParameters) nextHit_.emplace(key, value);

  Parameters parameters;
  // The range test comes first because type is used as an index below.
  bool complete = type >= 0 && type < static_cast<int>(HitTypes().size());
  if (complete) {
    const auto present = [this](const std::string& key) {
      return standing_.count(key) > 0 || nextHit_.count(key) > 0;
    };
    for (const char* key : {"an", "tid", "cid"}) complete = complete && present(key);
    for (const char* key : HitTypes()[type].required) complete = complete && present(key);
  }
  if (complete) {
    parameters = standing_;
    for (const auto& [key, value] : nextHit_) parameters.emplace(key, value);  // standing wins
    // Assigned after the merge, so the type text replaces any "t" given as a parameter.
    parameters["t"] = HitTypes()[type].text;
  }
  // Done before the early return, or a rejected hit's parameters would leak into the next one.
  nextHit_.clear();
  if (!complete) return false;

  Hit hit;
  hit.version = kProtocolVersion;
  hit.timestamp = Dispatcher::SystemMilliseconds();
  // The map's byte-wise key order fixes the order in the text, for instance "an", "cid", "t",
  // "tid". Only values are encoded; keys are written as they are. The text cannot be empty
  // afterwards, since the required keys are present, so "v" can be appended with a plain "&".
  for (const auto& [key, value] : parameters) {
    if (!hit.url.empty()) hit.url += '&';
    hit.url += key + '=' + PercentEncode(value);
  }
  hit.url += std::string("&v=") + kProtocolVersion;
  // The mutex is still held here, so hits reach the store in the order they were built, and
  // StoreHit must not call back into this tracker.
  return store_->StoreHit(hit);
}

bool TrackerImpl::SendWith(int type, Parameters parameters, const CustomValues& dimensions,
                           const CustomValues& metrics) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!enabled_) return false;
  }
  WriteCustomValues("cd", dimensions, parameters);
  WriteCustomValues("cm", metrics, parameters);
  return Send(type, parameters);
}

bool TrackerImpl::SendView(const std::string& screenName, const CustomValues& dimensions,
                           const CustomValues& metrics) {
  if (screenName.empty()) return false;
  return SendWith(kAppViewHit, {{"cd", screenName}}, dimensions, metrics);
}

bool TrackerImpl::SendEvent(const std::string& category, const std::string& action,
                            const std::string& label, std::int64_t value,
                            const CustomValues& dimensions, const CustomValues& metrics) {
  Parameters parameters = {{"ec", category}, {"ea", action}, {"el", label}};
  // Only -1 leaves "ev" out; other negative values are sent, so -5 becomes "-5".
  if (value != -1) parameters["ev"] = std::to_string(value);
  return SendWith(kEventHit, std::move(parameters), dimensions, metrics);
}

bool TrackerImpl::SendTransaction(const Transaction* transaction) {
  if (!transaction) return false;
  bool stored = SendWith(kTransactionHit,
                         {{"ti", transaction->id}, {"ta", transaction->affiliation}}, {}, {});
  for (const TransactionItem& item : transaction->items) {
    // Each item repeats the transaction's id in "ti", which ties the separate hits together. The
    // result goes into its own variable so that a failure does not skip later items: with two
    // items, three hits are attempted whatever fails.
    const bool itemStored = SendWith(kItemHit,
                                     {{"ti", transaction->id},
                                      {"ic", item.sku},
                                      {"in", item.name},
                                      {"iv", item.category},
                                      {"iq", std::to_string(item.quantity)},
                                      {"ip", FormatFixed(item.price)}},
                                     {}, {});
    stored = stored && itemStored;
  }
  return stored;
}

bool TrackerImpl::SendException(bool fatal, const std::string& description) {
  return SendWith(kExceptionHit, {{"exd", description}, {"exf", fatal ? "1" : "0"}}, {}, {});
}

bool TrackerImpl::SendTiming(const std::string& category, double time, const std::string& variable,
                             const std::string& label) {
  return SendWith(
      kTimingHit,
      {{"utc", category}, {"utt", FormatFixed(time)}, {"utv", variable}, {"utl", label}}, {}, {});
}

bool TrackerImpl::SendSocial(const std::string& network, const std::string& action,
                             const std::string& target) {
  return SendWith(kSocialHit, {{"sn", network}, {"sa", action}, {"st", target}}, {}, {});
}

void TrackerImpl::Disable() {
  std::lock_guard<std::mutex> lock(mutex_);
  enabled_ = false;
}

// Between reports nextHit_ holds at most "sc", because Send empties it, so the public getters in
// practice read standing_.
std::string TrackerImpl::Get(const std::string& key) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (auto found = nextHit_.find(key); found != nextHit_.end()) return found->second;
  if (auto found = standing_.find(key); found != standing_.end()) return found->second;
  return {};
}

void TrackerImpl::SetIdentity(const std::string& key, const std::string& value) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (value.empty() || hitSent_) return;
  standing_[key] = value;
}

// Unlike the identity, these values may change after the first hit and then apply to the hits that
// follow. An empty text still puts its key into each hit.
void TrackerImpl::SetStanding(const std::string& key, const std::string& value) {
  std::lock_guard<std::mutex> lock(mutex_);
  standing_[key] = value;
}

void TrackerImpl::SetAnonymizeIp(bool anonymize) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (anonymize) {
    standing_["aip"] = "1";
  } else {
    // Switching off removes the key instead of storing "0", so hits carry no "aip" at all, and the
    // getter reads the missing key as false.
    standing_.erase("aip");
    nextHit_.erase("aip");
  }
}

void TrackerImpl::SetValueA(double value) {
  std::lock_guard<std::mutex> lock(mutex_);
  valueA_ = value;
}

double TrackerImpl::GetValueA() {
  std::lock_guard<std::mutex> lock(mutex_);
  return valueA_;
}

// Not subject to the identity freeze: it can change at any time and is 30.0 until first set.
void TrackerImpl::SetValueB(double value) {
  std::lock_guard<std::mutex> lock(mutex_);
  valueB_ = value;
}

double TrackerImpl::GetValueB() {
  std::lock_guard<std::mutex> lock(mutex_);
  return valueB_;
}

}  // namespace corvane::analytics
