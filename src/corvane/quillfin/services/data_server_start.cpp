/*
 * Fills the caller's member with a data server once the settings, program path and registry allow
 * it, and starts that server only if the process lock was free.
 */
#include "corvane/quillfin/services/data_server_start.h"

#include "corvane/log/log.h"
#include "corvane/quillfin/services/developer_settings.h"

namespace corvane::quillfin {

void StartDataServer(std::unique_ptr<network::DataServer>& member,
                     const DeveloperSettings& settings, const std::string& program_path,
                     data::DataRegistry* registry, std::uint16_t port) {
  if (member) return;
  if (!settings.GetDataServer()) return;
  if (program_path.find(kPluginScanToolName) != std::string::npos) return;
  if (registry == nullptr) {
    CORVANE_LOG(ERROR, log::Application)
        << "Application data must be associated with data registry";
    return;
  }
  auto server = std::make_unique<network::DataServer>(*registry, port);
  auto lock = network::DataServer::TryLockProcess();
  if (lock.owns_lock()) {
    server->HoldProcessLock(std::move(lock));
    server->Start();
  }
  // Stored even when the lock was taken elsewhere, so later calls return at the first test and do
  // not try for the lock again.
  member = std::move(server);
}

}  // namespace corvane::quillfin
