/*
 * Holds back the command after a SEEK until the drive shows DSC. It then clears the pending flag
 * and the accumulated status, so each SEEK gates only the next command.
 */
#include "driver/request/seek_gate.h"

#include "driver/atapi/packet_engine.h"
#include "driver/frame/adapter_state.h"

namespace ksparide {
namespace {

constexpr std::uint8_t kWaitPolls = 80;
constexpr unsigned kSeekGateRounds = 40;
constexpr std::uint8_t kSeekComplete = phase::dsc;

bool wait_seek_complete() {
  return static_cast<bool>(
      wait_status(condition(phase::bsy | phase::dsc, phase::dsc), limit(exit_mode::never, kWaitPolls)));
}

}  // namespace

bool seek_gate() {
  bool may_send = true;
  // If status_accumulator already holds DSC, the SEEK counts as complete and no wait happens.
  if (adapter.seek_pending == 1 && (adapter.status_accumulator & kSeekComplete) == 0) {
    may_send = false;
    // The loop runs at most 40 waits and stops at the first that sees BSY clear and DSC set.
    for (unsigned round = 0; round < kSeekGateRounds && !may_send; ++round) may_send = wait_seek_complete();
  }
  adapter.seek_pending = 0;
  adapter.status_accumulator = 0;
  return may_send;
}

}  // namespace ksparide
