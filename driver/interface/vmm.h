// The one VMM service the driver calls: map a physical range into the linear
// address space so a timer-driven transfer can reach a caller's buffer.
#pragma once

#include <cstdint>

namespace vmm {

// Returns a pointer through which [physical, physical + length) can be read
// and written, or nullptr when the range is not mapped (the real service
// answers -1 then). flags must be 0.
void* MapPhysToLinear(std::uint32_t physical, std::uint32_t length, std::uint32_t flags);

}  // namespace vmm
