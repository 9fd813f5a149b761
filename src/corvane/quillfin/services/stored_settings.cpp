/*
 * Moves a settings group to and from one registry string through the serializer. Load fills the
 * group and then settles the two upload switches; KeepStored hangs a callback on three settings,
 * each of which calls Store with the whole group. Load itself writes nothing, so a switch
 * corrected there reaches the key with the next Store.
 */
#include "corvane/quillfin/services/stored_settings.h"

#include <string>

#include "corvane/data/data_value.h"
#include "corvane/log/log.h"

namespace corvane::quillfin {
namespace {

// Null when the setting is missing or does not hold a bool: dynamic_cast passes a null pointer
// through.
data::DataValue<bool>* FindSwitch(const data::DataGroup& settings, const char* name) {
  return dynamic_cast<data::DataValue<bool>*>(settings.FindDataValue(name));
}

}  // namespace

StoredSettings::StoredSettings(RegistryKey& key, const data::DataGroupSerialization& serializer)
    : key_(key), serializer_(serializer) {}

void StoredSettings::Load(data::DataGroup& settings, const data::CallerID& caller) const {
  std::string text;
  if (key_.ReadString(kValueName, text)) serializer_.Deserialize(settings, text);

  // Crash reports and usage reports are one consent: analytics decides.
  data::DataValue<bool>* crashes = FindSwitch(settings, kUploadCrashes);
  const data::DataValue<bool>* analytics = FindSwitch(settings, kUploadAnalytics);
  if (crashes == nullptr || analytics == nullptr || crashes->Get() == analytics->Get()) return;
  // Crashes true with analytics false ends as both false.
  const bool consent = analytics->Get();
  crashes->Set(consent, &caller);
  CORVANE_LOG(WARNING, log::Application)
      << "Found usage data settings inconsistency, setting value to: "
      << (consent ? "true" : "false");
}

void StoredSettings::Store(const data::DataGroup& settings) const {
  key_.WriteString(kValueName, serializer_.Serialize(settings));
}

// The callbacks capture this object and the group by address, so both must stay until owner drops
// its handles for the group.
void StoredSettings::KeepStored(data::DataConnection& owner, data::DataGroup& settings,
                                std::function<void(bool)> uploadAnalyticsChanged) const {
  const auto store = [this, &settings] { Store(settings); };
  // "KeyDisplayMode" and "UploadCrashes" are watched untyped, so their types stay the model's.
  for (const char* name : {kKeyDisplayMode, kUploadCrashes}) {
    data::DataValueBase* value = settings.FindDataValue(name);
    if (value == nullptr) continue;
    owner.KeepHandle(&settings,
                     value->GetChangeCallbacks().Add(owner, store, &owner.GetCallerID()));
    // Add only registers, so the first write is made by hand.
    store();
  }
  if (data::DataValue<bool>* analytics = FindSwitch(settings, kUploadAnalytics)) {
    analytics->AddCallback(
        owner.HandlesOf(&settings),
        [store, changed = std::move(uploadAnalyticsChanged)](const bool& upload) {
          if (changed) changed(upload);
          store();
        },
        &owner.GetCallerID());
  }
}

}  // namespace corvane::quillfin
