#pragma once
// Counts every operator new of the process. Only test binaries that link the object library
// corvane_allocation_counter have it, since it replaces the global allocation operators.

namespace corvane::test {

// Allocations counted since the process started.
long AllocationCount();

}  // namespace corvane::test
