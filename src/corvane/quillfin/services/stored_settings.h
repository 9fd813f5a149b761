#pragma once
// The model's settings group kept in the registry key's value "settings", as the JSON text of the
// processor's state serializer. The value is rewritten whole on every change of a setting, so the
// key always holds the latest state.

#include <functional>

#include "corvane/data/caller_id.h"
#include "corvane/data/data_connection.h"
#include "corvane/data/data_group.h"
#include "corvane/data/serialization/data_group_serialization.h"
#include "corvane/quillfin/services/registry_key.h"

namespace corvane::quillfin {

class StoredSettings {
 public:
  static constexpr const char* kValueName = "settings";
  static constexpr const char* kKeyDisplayMode = "KeyDisplayMode";
  static constexpr const char* kUploadCrashes = "UploadCrashes";
  static constexpr const char* kUploadAnalytics = "UploadAnalytics";

  // Both are lent and must outlive this object.
  StoredSettings(RegistryKey& key, const data::DataGroupSerialization& serializer);

  // Fills a new settings group, which holds its defaults, from the stored text (kept as it is when
  // there is none or it does not read), then makes "UploadCrashes" agree with "UploadAnalytics"
  // as caller, with a warning when they differed.
  void Load(data::DataGroup& settings, const data::CallerID& caller) const;

  // Writes the whole group into the value "settings"; a failed write is not reported.
  void Store(const data::DataGroup& settings) const;

  // Keeps the group stored: registers, under owner and held by it for this group, change
  // callbacks on the three settings that store the group. Each runs once at once, so subscribing
  // writes the value three times. uploadAnalyticsChanged, when given, hears the new
  // "UploadAnalytics" before the group is stored.
  void KeepStored(data::DataConnection& owner, data::DataGroup& settings,
                  std::function<void(bool)> uploadAnalyticsChanged = {}) const;

 private:
  RegistryKey& key_;
  const data::DataGroupSerialization& serializer_;
};

}  // namespace corvane::quillfin
