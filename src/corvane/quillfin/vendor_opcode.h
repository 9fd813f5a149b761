#pragma once
// The plug-in's own requests on the host's vendor-specific opcode (effVendorSpecific, index
// 'Crvn'): each four-character value names a request whose answer text the plug-in holds; the
// call returns the text's length n, and 'DRsp' with a buffer of n + 1 bytes hands the held text
// over with a NUL and forgets it. Requests are registered by value; the dispatch itself runs on
// whatever thread the host calls from, so the caller serialises the handlers (the processor runs
// them on the message thread) while this class guards only the held text.

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::quillfin {

constexpr std::uint32_t FourCharCode(const char (&code)[5]) {
  return (static_cast<std::uint32_t>(static_cast<unsigned char>(code[0])) << 24) |
         (static_cast<std::uint32_t>(static_cast<unsigned char>(code[1])) << 16) |
         (static_cast<std::uint32_t>(static_cast<unsigned char>(code[2])) << 8) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(code[3]));
}

class VendorOpcode {
 public:
  static constexpr int kOpcode = 50;  // effVendorSpecific
  static constexpr std::uint32_t kIndex = FourCharCode("Crvn");
  static constexpr std::uint32_t kResponse = FourCharCode("DRsp");
  // The longest request text read from the host.
  static constexpr std::size_t kMaxInput = 64u << 20;

  // Whether a request reads a NUL-ended text from ptr (a missing or too long one refuses it).
  enum class Input { kText, kNone };
  // The answer to hold, or none: the call then returns 0 and holds nothing.
  using Handler = std::function<std::optional<std::string>(std::string_view input)>;

  void Register(std::uint32_t value, Input input, Handler handler);

  // Whether the value names 'DRsp' or a registered request.
  bool Handles(std::uint32_t value) const;

  // One vendor call for index 'Crvn'. Requests run through run, which must call its argument
  // once (the processor passes one that runs it on the message thread). Returns the held
  // text's length, or for 'DRsp' what was copied; 0 for anything refused.
  using Runner = std::function<void(const std::function<void()>&)>;
  std::intptr_t Dispatch(std::uint32_t value, void* ptr, const Runner& run);

 private:
  struct Entry {
    Input input;
    Handler handler;
  };
  std::intptr_t HandOver(void* ptr);

  std::map<std::uint32_t, Entry> handlers_;
  std::mutex heldMutex_;
  std::string held_;
};

}  // namespace corvane::quillfin
