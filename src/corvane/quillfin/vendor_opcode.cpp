/*
 * Answers the host's vendor calls in two steps, because the host must know a text's length before
 * it can supply the buffer. Dispatch runs the registered handler and keeps its answer in held_; a
 * later kResponse call goes to HandOver, which copies the text out and empties held_.
 */
#include "corvane/quillfin/vendor_opcode.h"

#include <cstring>
#include <utility>

#include "corvane/log/channels.h"
#include "corvane/log/log.h"

namespace corvane::quillfin {

void VendorOpcode::Register(std::uint32_t value, Input input, Handler handler) {
  handlers_[value] = Entry{input, std::move(handler)};
}

bool VendorOpcode::Handles(std::uint32_t value) const {
  return value == kResponse || handlers_.count(value) != 0;
}

std::intptr_t VendorOpcode::Dispatch(std::uint32_t value, void* ptr, const Runner& run) {
  if (value == kResponse) return HandOver(ptr);
  const auto found = handlers_.find(value);
  if (found == handlers_.end()) return 0;

  std::string_view input;
  if (found->second.input == Input::kText) {
    if (ptr == nullptr) {
      CORVANE_LOG(ERROR, log::Plugin) << "Vendor request without a text";
      return 0;
    }
    const auto* text = static_cast<const char*>(ptr);
    // Looking one byte past the limit tells a text of exactly kMaxInput bytes, which is accepted,
    // from a longer one without scanning further.
    const std::size_t length = strnlen(text, kMaxInput + 1);
    if (length > kMaxInput) {
      CORVANE_LOG(ERROR, log::Plugin) << "Vendor request text over " << kMaxInput << " bytes";
      return 0;
    }
    input = std::string_view(text, length);
  }

  std::optional<std::string> answer;
  // The lambda refers to locals, so run must finish it before returning. heldMutex_ is taken only
  // afterwards and is not held while a handler works.
  run([&] { answer = found->second.handler(input); });
  const std::lock_guard<std::mutex> lock(heldMutex_);
  if (!answer) {
    held_.clear();
    return 0;
  }
  held_ = std::move(*answer);
  return static_cast<std::intptr_t>(held_.size());
}

std::intptr_t VendorOpcode::HandOver(void* ptr) {
  if (ptr == nullptr) {
    CORVANE_LOG(ERROR, log::Plugin) << "Vendor response request without a buffer";
    return 0;
  }
  const std::lock_guard<std::mutex> lock(heldMutex_);
  std::memcpy(ptr, held_.c_str(), held_.size() + 1);
  const auto size = static_cast<std::intptr_t>(held_.size());
  held_.clear();
  // clear may keep the capacity, so this asks for a large answer's memory back.
  held_.shrink_to_fit();
  return size;
}

}  // namespace corvane::quillfin
