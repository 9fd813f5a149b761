#pragma once
// Log channels: the short name of the part of the system that speaks, written in front of every
// line.

namespace corvane::log {

// A channel is a process-wide constant name; copies are cheap and compare by name.
struct Channel {
  const char* name;
};

extern const Channel Analysis;
extern const Channel Application;
extern const Channel Audio;
extern const Channel Core;
extern const Channel Data;
extern const Channel Engine;
extern const Channel Filesystem;
extern const Channel Log;
extern const Channel Metadata;
extern const Channel Model;
extern const Channel MusicalTheory;
extern const Channel Network;
extern const Channel Plugin;
extern const Channel Thread;
extern const Channel View;

// Registers a channel by name at library load (a static initialiser) and returns it. The name must
// live as long as the process (a string literal).
Channel RegisterChannel(const char* name);

// Whether a channel of that name has been registered.
bool IsRegisteredChannel(const char* name);

}  // namespace corvane::log
