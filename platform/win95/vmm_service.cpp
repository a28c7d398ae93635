// _MapPhysToLinear as a Windows 95 driver reaches a VMM service: the
// dynamic-link interrupt 20h followed by the service's number. The service
// takes C-convention arguments on the stack and answers the linear address in
// EAX, or -1 when it cannot map the range.
#include "driver/interface/vmm.h"

namespace vmm {
namespace {
constexpr std::uint32_t kNotMapped = 0xFFFFFFFF;
}

void* MapPhysToLinear(std::uint32_t physical, std::uint32_t length, std::uint32_t flags) {
  std::uint32_t linear;
  asm volatile(
      "pushl %3\n\t"
      "pushl %2\n\t"
      "pushl %1\n\t"
      "int $0x20\n\t"
      ".long 0x0001006C\n\t"  // VMM device 0001h, service 006Ch: _MapPhysToLinear
      "addl $12, %%esp"
      : "=a"(linear)
      : "r"(physical), "r"(length), "r"(flags)
      : "ecx", "edx", "memory", "cc");
  return linear == kNotMapped ? nullptr : reinterpret_cast<void*>(linear);
}

}  // namespace vmm
