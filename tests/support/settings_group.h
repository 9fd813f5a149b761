#pragma once
// The user's settings group as the model builds it, for the tests of the stored settings and of
// what follows them: three settings with their defaults.

#include <memory>

#include "corvane/data/data_group.h"

namespace corvane::test {

inline std::unique_ptr<data::DataGroup> MakeSettingsGroup() {
  auto settings = std::make_unique<data::DataGroup>("settings", "The user's settings",
                                                    data::DataGroup::ALLOW_NO_CHILDREN);
  settings->CreateDataValue<int>("KeyDisplayMode", 0, "Key notation");
  settings->CreateDataValue<bool>("UploadCrashes", true, "Crash reports");
  settings->CreateDataValue<bool>("UploadAnalytics", true, "Usage reports");
  return settings;
}

// One of its switches.
inline data::DataValue<bool>& SettingsSwitch(data::DataGroup& settings, const char* name) {
  return *dynamic_cast<data::DataValue<bool>*>(settings.FindDataValue(name));
}

}  // namespace corvane::test
