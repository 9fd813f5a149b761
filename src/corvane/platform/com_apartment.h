#pragma once
// The per-thread component-object apartment that workers enter. Linux has no such thing, so here
// it is a layer that always succeeds and does nothing; callers keep the set-up and tear-down calls.

namespace corvane::platform {

// Enters a single-threaded apartment on the calling thread. True when the thread may use it.
bool InitializeComApartment();

// Leaves the apartment entered by a successful InitializeComApartment on the calling thread.
void UninitializeComApartment();

}  // namespace corvane::platform
