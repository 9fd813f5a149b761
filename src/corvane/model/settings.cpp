/*
 * Declares the user's preferences as values of the group and binds each to a reference member. The
 * trailing true and false of each value keep it out of undo but still stored.
 */
#include "corvane/model/settings.h"

namespace corvane::quillfin::model {

Settings::Settings()
    : DataGroup("settings", "This data group contains the information of the settings view",
                ALLOW_NO_CHILDREN),
      keyDisplayMode(*CreateDataValue<musical_theory::KeyNotation>(
          "KeyDisplayMode", musical_theory::KeyNotation::CLASSICAL,
          "Source song key notation (Camelot / Open key / Classical Key)", true, false)),
      uploadCrashes(*CreateDataValue<bool>(
          "UploadCrashes", true, "Whether or not crash reports are collected and uploaded", true,
          false)),
      uploadAnalytics(*CreateDataValue<bool>(
          "UploadAnalytics", true, "Whether or not we should upload analytics data", true, false)) {
  RefuseUndeclaredValues();
}

}  // namespace corvane::quillfin::model
