/*
 * Declares the host's three transport values, which start as 120 BPM, not playing, at 0 seconds.
 */
#include "corvane/model/host.h"

namespace corvane::quillfin::model {

Host::Host()
    : DataGroup("host",
                "This data group contains the information of the host that quillfin needs, i.e. "
                "host BPM / host play state / host playhead postion",
                ALLOW_NO_CHILDREN),
      hostBpm(*CreateDataValue<double>("HostBPM", 120.0, "The BPM of the host", true, true)),
      hostPlayState(*CreateDataValue<bool>("HostPlayState", false,
                                           "Whether or not the host is playing", true, true)),
      hostPlayheadPosition(
          *CreateDataValue<double>("HostPlayheadPosition", 0.0,
                                   "The playhead position (in seconds) of the host", true, true)) {
  RefuseUndeclaredValues();
}

}  // namespace corvane::quillfin::model
