/*
 * Loads a VST2 plug-in from a shared library, answers its questions through a host callback and
 * passes dispatcher calls on to it. The callback has no object of its own to consult, so the
 * answers, the render thread's id and the current time information are file-wide state shared by
 * every loaded plug-in. Load fills in the answers first; the render thread then registers itself
 * and publishes time information for its blocks.
 */
#include "corvane-host/vst_plugin.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace corvane::host {
namespace {

using EntryPoint = AEffect* (*)(audioMasterCallback);

// Written once before the plug-in is loaded, then only read.
HostAnswers answers;
// The thread that calls processReplacing and the time information of its current block.
std::atomic<std::thread::id> renderThread{};
std::atomic<const VstTimeInfo*> timeInfo{nullptr};

// The capacity includes the terminator, so 8 leaves room for 7 characters and longer text is cut.
// It must be at least 1, or the subtraction wraps around.
void CopyText(void* ptr, const std::string& text, std::size_t capacity) {
  if (ptr == nullptr) return;
  const std::size_t size = std::min(text.size(), capacity - 1);
  std::memcpy(ptr, text.data(), size);
  static_cast<char*>(ptr)[size] = '\0';
}

VstIntPtr HostCallback(AEffect* /*effect*/, int opcode, int /*index*/, VstIntPtr /*value*/,
                       void* ptr, float /*opt*/) {
  switch (opcode) {
    case audioMasterVersion:
      return kVstVersion;
    case audioMasterWantMidi:
      return 1;
    case audioMasterGetTime:
      // Only the render thread has a block whose time it could ask for.
      if (std::this_thread::get_id() != renderThread.load(std::memory_order_acquire)) return 0;
      // Until something is published this is a null pointer, which the plug-in sees as 0, the same
      // as no time information.
      return reinterpret_cast<VstIntPtr>(timeInfo.load(std::memory_order_acquire));
    case audioMasterGetSampleRate:
      // The answer is an integer, so a fractional rate loses its fraction.
      return static_cast<VstIntPtr>(answers.rate);
    case audioMasterGetBlockSize:
      return static_cast<VstIntPtr>(answers.block);
    case audioMasterGetCurrentProcessLevel:
      return answers.realtime ? kVstProcessLevelRealtime : kVstProcessLevelOffline;
    case audioMasterGetVendorString:
      CopyText(ptr, "corvane-host", kVstMaxVendorStrLen);
      return 1;
    case audioMasterGetProductString:
      CopyText(ptr, answers.productName, kVstMaxProductStrLen);
      return 1;
    case audioMasterGetVendorVersion:
      return 1;
    case audioMasterCanDo: {
      const char* what = static_cast<const char*>(ptr);
      if (what == nullptr) return 0;
      for (const char* can : {"sendVstEvents", "sendVstMidiEvent", "sendVstTimeInfo"})
        if (std::strcmp(what, can) == 0) return 1;
      return 0;
    }
    default:  // automation, edits, window sizes and the rest: taken note of, nothing to do
      return 0;
  }
}

}  // namespace

std::unique_ptr<VstPlugin> VstPlugin::Load(const std::string& path, const HostAnswers& given,
                                           std::string& error) {
  // Must come before the entry point runs, because a plug-in may already call HostCallback from
  // inside it.
  answers = given;
  // RTLD_NOW makes an unresolved symbol fail here instead of at a first call during the render;
  // RTLD_LOCAL keeps the plug-in's symbols from resolving those of libraries loaded later.
  void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    const char* reason = dlerror();
    error = "cannot load plug-in '" + path + "': " + (reason ? reason : "unknown reason");
    return nullptr;
  }
  auto entry = reinterpret_cast<EntryPoint>(dlsym(library, "VSTPluginMain"));
  // Older VST2 plug-ins export their entry point under this name.
  if (entry == nullptr) entry = reinterpret_cast<EntryPoint>(dlsym(library, "main"));
  if (entry == nullptr) {
    dlclose(library);
    error = "'" + path + "' has no VSTPluginMain";
    return nullptr;
  }
  AEffect* effect = entry(&HostCallback);
  if (effect == nullptr || effect->magic != kEffectMagic) {
    dlclose(library);
    error = "the plug-in '" + path + "' made no effect";
    return nullptr;
  }
  // The constructor is private, so std::make_unique could not call it. The constructing thread
  // becomes the only one allowed to use Dispatch.
  return std::unique_ptr<VstPlugin>(new VstPlugin(effect));
}

VstPlugin::VstPlugin(AEffect* effect) : effect_(effect), owner_(std::this_thread::get_id()) {}

// Sends no effClose; a caller that wants the effect closed dispatches it beforehand.
VstPlugin::~VstPlugin() = default;

VstIntPtr VstPlugin::Dispatch(int opcode, int index, VstIntPtr value, void* ptr, float opt) {
  // A call on the wrong thread ends the program, since it is a mistake in the host and not
  // something a caller could handle.
  if (std::this_thread::get_id() != owner_) {
    std::fprintf(stderr, "corvane-host: a dispatcher call off the main thread\n");
    std::abort();
  }
  return effect_->dispatcher(effect_, opcode, index, value, ptr, opt);
}

VstIntPtr VstPlugin::Vendor(std::uint32_t value, void* ptr) {
  return Dispatch(effVendorSpecific, static_cast<int>(FourCharCode("Crvn")),
                  static_cast<VstIntPtr>(value), ptr);
}

// Works in two calls: the first sends the argument and returns the answer's size, the second
// collects the bytes.
std::int64_t VstPlugin::VendorText(std::uint32_t value, const std::string& argument,
                                   std::string& text) {
  text.clear();
  // The request goes out as a writable, NUL-terminated copy, so an empty argument still arrives as
  // a valid empty string.
  std::vector<char> request(argument.begin(), argument.end());
  request.push_back('\0');
  const VstIntPtr size = Vendor(value, request.data());
  if (size <= 0) return 0;
  // The spare zero byte leaves room for a terminator after the answer.
  std::vector<char> answer(static_cast<std::size_t>(size) + 1, '\0');
  // On a size mismatch text stays empty, as it was cleared at the start.
  if (Vendor(FourCharCode("DRsp"), answer.data()) != size) return -1;
  text.assign(answer.data(), static_cast<std::size_t>(size));
  return size;
}

// Has to run on the rendering thread itself, before its first block; until then audioMasterGetTime
// answers 0 there.
void VstPlugin::SetRenderThread() {
  renderThread.store(std::this_thread::get_id(), std::memory_order_release);
}

// Only the pointer is stored, so the structure must stay alive until another pointer, or null,
// replaces it. The release store pairs with the callback's acquire load, making fields written
// beforehand visible to the reader.
void VstPlugin::PublishTimeInfo(const VstTimeInfo* info) {
  timeInfo.store(info, std::memory_order_release);
}

}  // namespace corvane::host
