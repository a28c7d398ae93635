// The request fuzzer's harness as other drivers than libFuzzer's main see it:
// bench/fuzz_requests runs it without sanitizers over many generated inputs.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace ksfuzz {

// Requests the harness has run in this process.
std::uint64_t requests_run();

}  // namespace ksfuzz
