#pragma once
// Naming and prioritising the calling thread, and its operating-system id.

#include <cstdint>
#include <string>

namespace corvane::platform {

// The operating system keeps at most this many bytes of a thread's name.
constexpr std::size_t kMaxThreadNameBytes = 15;

// The name as the operating system keeps it: cut to kMaxThreadNameBytes without splitting a UTF-8
// sequence, and without trailing spaces.
std::string ShortenThreadName(const std::string& name);

// Names the calling thread for debuggers and tools (the shortened name). False when it failed.
bool SetCurrentThreadName(const std::string& name);

// The calling thread's name as the operating system keeps it; empty when it cannot be read.
std::string GetCurrentThreadName();

// The operating system's id of the calling thread.
std::int64_t GetCurrentThreadId();

// Gives the calling thread the lowest ordinary scheduling priority. False when it failed.
bool SetCurrentThreadLowestPriority();

// Whether the calling thread runs at the lowest ordinary priority.
bool IsCurrentThreadLowestPriority();

}  // namespace corvane::platform
