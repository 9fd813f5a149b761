#pragma once
// One VST2 plug-in loaded from its .so: the entry point, the dispatcher (called only on the
// thread that loaded it), processReplacing, and the host's side of the calls, answered without
// locks from whatever thread the plug-in calls on.

#include <fst.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

namespace corvane::host {

// What the host tells the plug-in when asked. Set before loading, except the time information,
// which the render publishes block by block.
struct HostAnswers {
  std::string productName = "corvane-host";
  double rate = 44100.0;
  std::int64_t block = 512;
  bool realtime = false;
};

class VstPlugin {
 public:
  // Loads the .so and calls its VSTPluginMain; null with the reason when there is no plug-in.
  // The library stays loaded until the program ends: what its globals still hold after effClose
  // (the framework's shared objects) would otherwise be lost with them.
  static std::unique_ptr<VstPlugin> Load(const std::string& path, const HostAnswers& answers,
                                         std::string& error);
  ~VstPlugin();
  VstPlugin(const VstPlugin&) = delete;
  VstPlugin& operator=(const VstPlugin&) = delete;

  AEffect& Effect() { return *effect_; }

  // Every dispatcher call; on the loading thread only.
  VstIntPtr Dispatch(int opcode, int index = 0, VstIntPtr value = 0, void* ptr = nullptr,
                     float opt = 0.0f);
  // effVendorSpecific with the product's own index 'Crvn'.
  VstIntPtr Vendor(std::uint32_t value, void* ptr);
  // A vendor request answered through 'DRsp': the value's answer of n bytes is fetched into text.
  // Returns n (0 for no answer, text then empty), or -1 when 'DRsp' does not give the n bytes.
  std::int64_t VendorText(std::uint32_t value, const std::string& argument, std::string& text);

  // On the render thread: the block's time information is what audioMasterGetTime answers there.
  static void SetRenderThread();
  static void PublishTimeInfo(const VstTimeInfo* info);

 private:
  explicit VstPlugin(AEffect* effect);
  AEffect* effect_;
  std::thread::id owner_;
};

// Four characters as the 32-bit number VST2 carries them in ('Crvn').
constexpr std::uint32_t FourCharCode(const char (&text)[5]) {
  return (static_cast<std::uint32_t>(static_cast<unsigned char>(text[0])) << 24) |
         (static_cast<std::uint32_t>(static_cast<unsigned char>(text[1])) << 16) |
         (static_cast<std::uint32_t>(static_cast<unsigned char>(text[2])) << 8) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(text[3]));
}

}  // namespace corvane::host
