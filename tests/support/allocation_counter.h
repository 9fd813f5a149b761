#pragma once
// Counts every operator new of the process. Only test binaries that link corvane_allocation_counter
// (another name of corvane_realtime_scope, see realtime_scope.h) have it, since it replaces the
// global allocation operators.

namespace corvane::test {

// Allocations counted since the process started.
long AllocationCount();

}  // namespace corvane::test
