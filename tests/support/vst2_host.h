#pragma once
// A small VST2 host for tests: loads a real plug-in .so (dlopen, VSTPluginMain), makes the
// dispatcher calls, renders with processReplacing and answers the plug-in's callbacks from any
// thread. Each Vst2Plugin is one instance; its library stays loaded while it lives.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

struct AEffect;

namespace corvane::test {

// The plug-in this build wrote: build/<flavour>/bin/CorvaneTrove.so.
std::string BuiltPluginPath();

// The values of the plug-in's vendor requests (index 'Crvn').
constexpr std::uint32_t kDataCommand = 0x44436D64;    // 'DCmd'
constexpr std::uint32_t kDataGet = 0x44476574;        // 'DGet'
constexpr std::uint32_t kResponse = 0x44527370;       // 'DRsp'
constexpr std::uint32_t kPromptAnswers = 0x50726D74;  // 'Prmt'
constexpr std::uint32_t kPromptLog = 0x504C6F67;      // 'PLog'

struct MidiNote {
  int frame = 0;
  std::uint8_t status = 0x90;
  std::uint8_t data1 = 0;
  std::uint8_t data2 = 0;
};

class Vst2Plugin {
 public:
  struct Options {
    std::string hostName = "corvane-test-host";  // audioMasterGetProductString; empty: no answer
    double sampleRate = 44100.0;
    int blockSize = 512;
  };

  // Loads, opens and sets rate and block size; none (with error set) when that fails.
  static std::unique_ptr<Vst2Plugin> Load(const std::string& path, const Options& options,
                                          std::string* error = nullptr);
  static std::unique_ptr<Vst2Plugin> Load(const std::string& path) { return Load(path, Options{}); }
  ~Vst2Plugin();  // suspends when resumed, closes and unloads

  AEffect& Effect() const { return *effect_; }
  std::intptr_t Dispatch(int opcode, int index = 0, std::intptr_t value = 0, void* ptr = nullptr,
                         float opt = 0.0f);

  std::int32_t UniqueId() const;
  int NumInputs() const;
  int NumOutputs() const;
  int NumPrograms() const;
  std::int32_t Flags() const;
  std::string EffectName();
  std::string VendorString();
  std::string OutputName(int pin);  // effGetOutputProperties' label

  void Resume();   // effMainsChanged 1
  void Suspend();  // effMainsChanged 0
  void Idle();     // effEditIdle

  // One block of the given frames (at most the block size) into the outputs, silent inputs;
  // the notes go first through effProcessEvents.
  void Process(int frames, const std::vector<MidiNote>& notes = {});
  const std::vector<float>& Output(int channel) const { return outputs_[channel]; }
  // The largest magnitude over every output of the last block (the frames it rendered).
  float LastBlockPeak() const;

  std::string GetChunk();
  void SetChunk(const std::string& chunk);

  // One vendor request on 'Crvn' with value: the returned length and, when it is not 0, the
  // held text fetched by 'DRsp'. input null passes a null ptr.
  std::optional<std::string> Vendor(std::uint32_t value, const std::string* input);
  std::intptr_t VendorRaw(std::uint32_t value, void* ptr);

  // audioMasterAutomate calls received: (parameter index, value).
  std::vector<std::pair<int, float>> Automations() const;

 private:
  Vst2Plugin() = default;
  static std::intptr_t HostCallback(AEffect* effect, std::int32_t opcode, std::int32_t index,
                                    std::intptr_t value, void* ptr, float opt);

  std::string hostName_;
  void* library_ = nullptr;
  AEffect* effect_ = nullptr;
  Options options_;
  bool resumed_ = false;
  int lastFrames_ = 0;
  std::vector<std::vector<float>> inputs_;
  std::vector<std::vector<float>> outputs_;
  std::vector<float*> inputPointers_;
  std::vector<float*> outputPointers_;
  mutable std::mutex automationMutex_;
  std::vector<std::pair<int, float>> automations_;
};

}  // namespace corvane::test
