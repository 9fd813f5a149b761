#pragma once
// The application object's start of the data server, at the instance's first prepareToPlay: only
// when the developer settings switch it on and the host is not the maker's plug-in scanner, once
// in the instance's life, and running only in the instance of the process that takes the
// process-wide lock first. The caller owns the member and passes the registry that the server's
// clients drive.

#include <cstdint>
#include <memory>
#include <string>

#include "corvane/network/data_server/data_server.h"

namespace corvane::data {
class DataRegistry;
}

namespace corvane::quillfin {

class DeveloperSettings;

// A host program whose path holds this never gets a server.
inline constexpr char kPluginScanToolName[] = "corvane_plugin_scan_tool";

// Sets member when it was empty and the settings, the program path and a registry allow a server;
// the server it holds was started when the process lock was free, else it never starts.
void StartDataServer(std::unique_ptr<network::DataServer>& member,
                     const DeveloperSettings& settings, const std::string& program_path,
                     data::DataRegistry* registry, std::uint16_t port = network::DataServer::kPort);

}  // namespace corvane::quillfin
