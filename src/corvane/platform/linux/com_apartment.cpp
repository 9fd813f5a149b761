/*
 * Reports success without touching the thread, so callers can keep their paired calls.
 */
#include "corvane/platform/com_apartment.h"

namespace corvane::platform {

bool InitializeComApartment() { return true; }

void UninitializeComApartment() {}

}  // namespace corvane::platform
