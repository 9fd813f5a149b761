#pragma once
// The per-instance services object: owns what an instance needs beside its audio path (the
// settings key with the stored settings, the developer settings, the background operation queue,
// the track metadata store, the audio cache of the current source song, the usage-analytics
// holder, the data server when one runs, and the program's resources), writes the facts of its
// environment into the model (supported file extensions, MIDI octave offset), keeps the settings
// group stored, follows the project's vaporwave switch and records the model's usage events.
// Message thread only.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "corvane/audio/cache/audio_cache.h"
#include "corvane/core/color.h"
#include "corvane/data/data_connection.h"
#include "corvane/data/serialization/data_group_serialization.h"
#include "corvane/metadata/store/metadata_store.h"
#include "corvane/model/application.h"
#include "corvane/network/analytics/system_facts.h"
#include "corvane/network/data_server/data_server.h"
#include "corvane/quillfin/resources/application_resources.h"
#include "corvane/quillfin/services/developer_settings.h"
#include "corvane/quillfin/services/registry_key.h"
#include "corvane/quillfin/services/stored_settings.h"
#include "corvane/quillfin/services/version.h"
#include "corvane/quillfin/usage/application_analytics.h"
#include "corvane/thread/operation_queue.h"

namespace corvane::quillfin {

// What the application learns of the host and the system it runs in. The plug-in gives the host's
// name; the rest is the running system's unless a test gives its own.
struct ApplicationEnvironment {
  // The host's own name ("FL Studio 21", "corvane-host"); empty: the program file's stem.
  std::string hostName;
  // FL Studio counts MIDI octaves differently.
  bool hostIsFlStudio = false;
  // The host program's file; empty: the running program's.
  std::string hostProgramPath;
  // The MIDI input devices, in the framework's order; none given: the framework's list.
  std::function<std::vector<std::string>()> midiInputs;
  // The facts sent with usage hits; none given: the running system's.
  std::optional<analytics::SystemFacts> systemFacts;
  // Where the data server listens.
  std::uint16_t dataServerPort = network::DataServer::kPort;
};

class Application : public data::DataConnection, public model::Application::AnalyticsInterface {
 public:
  static constexpr const char* kOperationQueueName = "OperationQueue";
  static constexpr std::uint64_t kAudioCacheChunkFrames = 8192;
  // "MidiOctaveOffset" under FL Studio, which counts octaves from C0, and under every other host.
  static constexpr int kFlStudioMidiOctaveOffset = 0;
  static constexpr int kMidiOctaveOffset = 24;

  // Starts the instance's services over its model: application group and the processor's state
  // serializer, both lent for the object's life.
  Application(model::Application& application, const data::DataGroupSerialization& serializer,
              ApplicationEnvironment environment = {});
  // Drops the model subscriptions and the analytics registration, then stops the services: the
  // resources, the data server, the analytics holder (which stores its closing hit), the audio
  // cache, the metadata store (which writes every pending edit) and the operation queue.
  ~Application() override;

  // Follows the project's "VaporwaveWaveformsActive" and keeps the settings group stored; every
  // callback runs once at once with the current value.
  void Connect() override;
  // Drops every subscription.
  void Disconnect() override;

  // The model's usage events; dropped until the first system report.
  void SendEvent(const std::string& category, const std::string& action,
                 const std::string& label) override;
  void TrackEvent(const std::string& category, const std::string& action, const std::string& label);
  // The host and system facts as usage events (each let through once in the instance's life).
  void ReportSystemInfo();
  // What each prepare to play on the message thread reports: the system, then the sample rate and
  // the block size (each only when it changed).
  void ReportPrepare(double sampleRate, int blockSize);

  // Starts the data server when the developer settings ask for one, the host is not the maker's
  // plug-in scanner and the model has a registry; once in the object's life, and running only in
  // the first instance of the process to take the process-wide lock.
  void StartDataServer();
  // Timer tick: the data server's commands and client messages, when a server runs.
  void TickDataServer();

  // Reads the developer settings file again (before each editor is built).
  void LoadDeveloperSettings();

  // The file extensions the plug-in loads, without points, sorted and without duplicates.
  static std::vector<std::string> GetSupportedAudioFileExtensions();
  // The overview colour while the vaporwave switch is on: magenta-blue from a column's low and mid
  // intensities; opaque magenta for a column of other than 8 band values.
  static Color VaporwaveOverviewColour(const std::vector<float>& bands);

  thread::OperationQueue& GetOperationQueue() { return *operations_; }
  metadata::MetadataStore& GetMetadataStore() { return *metadataStore_; }
  // A new shared reference to the cache of the current source song.
  std::shared_ptr<audio::AudioCache> GetAudioCache() const { return audioCache_; }
  RegistryKey& GetRegistryKey() { return registryKey_; }
  const DeveloperSettings& GetDeveloperSettings() const { return developerSettings_; }
  ApplicationAnalytics* GetAnalytics() const { return analytics_.get(); }
  // None until StartDataServer made one (which runs only when it took the process lock).
  network::DataServer* GetDataServer() const { return dataServer_.get(); }
  // The program's own files (the metronome's clicks).
  const Resources& GetResources() const { return *resources_; }

 private:
  void LoadSettings();

  model::Application& application_;
  const data::DataGroupSerialization& serializer_;
  ApplicationEnvironment environment_;
  // Members in the order they start; they stop in reverse.
  RegistryKey registryKey_;
  StoredSettings storedSettings_;
  DeveloperSettings developerSettings_;
  std::unique_ptr<thread::OperationQueue> operations_;
  std::unique_ptr<metadata::MetadataStore> metadataStore_;
  std::shared_ptr<audio::AudioCache> audioCache_;
  std::unique_ptr<ApplicationAnalytics> analytics_;
  std::unique_ptr<network::DataServer> dataServer_;
  std::unique_ptr<ApplicationResources> resources_;
};

}  // namespace corvane::quillfin
