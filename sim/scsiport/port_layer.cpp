/*
 * Plays the port-driver side for a SCSI miniport under test. load runs its DriverEntry, initialize
 * takes the registration record and calls HwFindAdapter and then HwInitialize, and start or
 * execute hand requests to HwStartIo. Each request lives in a Slot whose state moves from
 * outstanding to completing when the miniport reports it, and to finished when the reporting
 * callback returns. Every driver callback goes through call_driver, which tracks the current
 * caller and afterwards runs the checks in after_callback. Rule violations never stop a run;
 * breach collects them. Time is simulated: stalls, timer calls and time-outs all move the shared
 * Clock.
 */
#include "sim/scsiport/port_layer.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "driver/interface/port_io.h"
#include "sim/bus/io_bus.h"

namespace sim {
namespace {

// Layers nest: each constructor saves the previous current layer, and the destructor puts it back
// only while this layer is still current.
PortLayer* g_current = nullptr;

constexpr UCHAR kRequestSenseOpcode = 0x03;
// Used both as the allocation length in the REQUEST SENSE CDB and as its data-in buffer size.
constexpr UCHAR kSenseLength = 18;
// A request's CDB longer than the SRB's Cdb array is cut to this length.
constexpr std::size_t kCdbBytes = sizeof(SCSI_REQUEST_BLOCK::Cdb);
// Wildcards for complete_all: FFh in target_id or lun matches every target or LUN on the path.
constexpr UCHAR kAnyTarget = 0xFF;
constexpr UCHAR kAnyLun = 0xFF;
constexpr UCHAR kAllTargets = 8;
// The configured buffer page offset is rounded down to a multiple of this; for example, 123h
// becomes 120h.
constexpr std::uint32_t kBufferAlignment = 4;
// When more finished slots than this exist, new_slot drops the oldest finished ones.
constexpr std::size_t kFinishedSlotsKept = 32;
// A TimeOutValue of 0 is treated as one second.
constexpr ULONG kShortestTimeoutSeconds = 1;

// The port layer's own access-range table, which the record points to
// before the miniport decides what it claims.
ACCESS_RANGE g_access_ranges[1]{};

// Prints only the low byte as two hex digits; for example, 1A3h gives "A3h".
std::string hex2(unsigned value) {
  char text[8];
  std::snprintf(text, sizeof text, "%02Xh", value & 0xFFu);
  return text;
}

// Requests other than EXECUTE_SCSI are named by their function code, SCSI requests by their
// operation code.
std::string describe(const SCSI_REQUEST_BLOCK& srb) {
  if (srb.Function != SRB_FUNCTION_EXECUTE_SCSI) return "request (function " + hex2(srb.Function) + ")";
  return "request (operation code " + hex2(srb.Cdb[0]) + ")";
}

// Reports true only while a driver bus exists and port_io reports interrupts off.
bool interrupts_left_disabled() { return driver_bus() != nullptr && !port_io::interrupts_enabled(); }

}  // namespace

// The data buffer is zero-filled to data_in_length. DATA_IN is set only for a nonzero length;
// otherwise flags keep their default.
Request Request::scsi(std::initializer_list<std::uint8_t> cdb, std::uint32_t data_in_length) {
  Request request;
  request.cdb.assign(cdb);
  request.data.assign(data_in_length, 0);
  if (data_in_length != 0) request.flags = SRB_FLAGS_DATA_IN;
  return request;
}

Request Request::of_function(UCHAR function) {
  Request request;
  request.function = function;
  return request;
}

PortLayer::PortLayer(Clock& clock, PortLayerOptions options)
    : clock_(clock), options_(options), previous_(g_current) {
  g_current = this;
}

PortLayer::~PortLayer() {
  if (g_current == this) g_current = previous_;
}

PortLayer* PortLayer::current() { return g_current; }

// Records the text and passes it to the hook when one is set.
void PortLayer::breach(const std::string& text) {
  breaches_.push_back(text);
  if (hook_) hook_(text);
}

// Caller::none falls through to the generic name.
const char* PortLayer::name_of(Caller caller) {
  switch (caller) {
    case Caller::loader: return "DriverEntry";
    case Caller::find_adapter: return "HwFindAdapter";
    case Caller::initialize: return "HwInitialize";
    case Caller::start_io: return "HwStartIo";
    case Caller::reset_bus: return "HwResetBus";
    case Caller::timer: return "a timer routine";
    case Caller::none: break;
  }
  return "the driver";
}

void PortLayer::check_extension(PVOID extension, const char* service) {
  if (extension != device_extension()) {
    breach(std::string(service) + " called with a device extension the port layer never handed out");
  }
}

// ---------------------------------------------------------------------------
// Driver callbacks and what is checked when they return
// ---------------------------------------------------------------------------

template <typename Call>
void PortLayer::call_driver(Caller caller, Call&& call) {
  // The outer caller is saved because callbacks nest. DriverEntry's call into initialize runs
  // HwFindAdapter inside the loader callback, and caller_ must return to loader afterwards.
  const Caller outer = caller_;
  caller_ = caller;
  call();
  caller_ = outer;
  // Runs after caller_ is restored, but names the inner caller in its messages.
  after_callback(caller);
}

void PortLayer::after_callback(Caller caller) {
  // Interrupts are re-enabled after reporting, so the next callback is judged on its own.
  if (interrupts_left_disabled()) {
    breach(std::string(name_of(caller)) + " returned with processor interrupts disabled");
    port_io::enable_interrupts();
  }
  // A completion without NextRequest is reported once per callback, then forgotten.
  if (completion_awaits_next_) {
    breach(std::string(name_of(caller)) + " completed a request without asking for the next one (NextRequest)");
    completion_awaits_next_ = false;
  }
  // Mappings last until the driver gives the processor back.
  for (auto& slot : slots_) {
    // Every kept slot's mapping windows are checked and synced here, so data written through a
    // mapping is judged when the callback ends.
    if (!slot->memory->sync_windows()) breach("data written past a mapped piece of a " + describe(slot->srb));
  }
  // Runs last, so the status checks see everything the callback wrote after reporting completion.
  finish_completions();
}

// Completions are processed when the callback that reported them returns, as
// the real layer does: a status the driver writes after RequestComplete but
// before returning is the one that counts.
void PortLayer::finish_completions() {
  for (auto& slot : slots_) {
    if (slot->state != State::completing) continue;
    // A request reaches finished only here or through the no-adapter and time-out paths.
    slot->state = State::finished;
    if (slot->srb.SrbStatus == SRB_STATUS_PENDING) {
      breach(describe(slot->srb) + " completed with SrbStatus still SRB_STATUS_PENDING");
    }
    if (!slot->memory->guards_intact()) {
      breach("data written outside DataBuffer[0, DataTransferLength) of a " + describe(slot->srb));
    }
  }
}

// ---------------------------------------------------------------------------
// Loading
// ---------------------------------------------------------------------------

PORT_CONFIGURATION_INFORMATION PortLayer::initial_config(const HW_INITIALIZATION_DATA& registration) {
  PORT_CONFIGURATION_INFORMATION config{};
  config.Length = sizeof config;
  config.AdapterInterfaceType = registration.AdapterInterfaceType;
  config.InterruptMode = Latched;
  // Fields the miniport is expected to fill start as kUninitialized, so a value left untouched can
  // be told apart.
  config.MaximumTransferLength = kUninitialized;
  config.NumberOfPhysicalBreaks = kUninitialized;
  config.DmaChannel = kUninitialized;
  config.DmaPort = kUninitialized;
  config.NumberOfAccessRanges = registration.NumberOfAccessRanges;
  std::fill(std::begin(config.InitiatorBusId), std::end(config.InitiatorBusId), static_cast<CCHAR>(kInitiatorId));
  config.MapBuffers = registration.MapBuffers;
  config.NeedPhysicalAddresses = registration.NeedPhysicalAddresses;
  config.TaggedQueuing = registration.TaggedQueuing;
  config.AutoRequestSense = registration.AutoRequestSense;
  config.MultipleRequestPerLu = registration.MultipleRequestPerLu;
  config.ReceiveEvent = registration.ReceiveEvent;
  config.MaximumNumberOfTargets = kAllTargets;
  // Every configuration points at the same one-entry table.
  config.AccessRanges = &g_access_ranges;
  // The system's own disk driver holds both ATA channels.
  config.AtdiskPrimaryClaimed = TRUE;
  config.AtdiskSecondaryClaimed = TRUE;
  return config;
}

// Clears the previous load's registration state. Settings are copied with their terminating null
// so the miniport can edit them in place during HwFindAdapter.
ULONG PortLayer::load(DriverEntryRoutine entry, const char* settings) {
  registered_ = false;
  initialize_calls_ = 0;
  settings_given_ = settings != nullptr;
  settings_.clear();
  if (settings_given_) settings_.assign(settings, settings + std::strlen(settings) + 1);

  ULONG status = STATUS_NO_SUCH_DEVICE;
  call_driver(Caller::loader, [&] { status = entry(&loader_values_[0], &loader_values_[1]); });
  // Requires at least one ScsiPortInitialize call. DriverEntry must return the status of the last
  // such call, which initialize_status_ holds.
  if (initialize_calls_ == 0) {
    breach("DriverEntry returned without calling ScsiPortInitialize");
  } else if (status != initialize_status_) {
    breach("DriverEntry did not return the status of ScsiPortInitialize");
  }
  return status;
}

std::string PortLayer::settings_after_find() const {
  // Reads up to the first null, which is what the miniport left in the buffer.
  return settings_given_ ? std::string(settings_.data()) : std::string();
}

ULONG PortLayer::initialize(PVOID argument1, PVOID argument2, PHW_INITIALIZATION_DATA data, PVOID context) {
  // Counted before any check, so load sees even a rejected call. Each early return reports
  // REVISION_MISMATCH.
  ++initialize_calls_;
  initialize_status_ = STATUS_REVISION_MISMATCH;
  // The miniport must pass back the exact addresses load gave its DriverEntry.
  if (argument1 != &loader_values_[0] || argument2 != &loader_values_[1]) {
    breach("ScsiPortInitialize called without the loader's two arguments");
  }
  if (data == nullptr) {
    breach("ScsiPortInitialize called without a registration record");
    return initialize_status_;
  }
  // Only the 32-bit record size is accepted.
  if (data->HwInitializationDataSize != kHwInitializationDataSize32) {
    breach("HW_INITIALIZATION_DATA size is " + std::to_string(data->HwInitializationDataSize) + ", not " +
           std::to_string(kHwInitializationDataSize32));
    return initialize_status_;
  }
  if (!data->HwInitialize || !data->HwStartIo || !data->HwFindAdapter || !data->HwResetBus) {
    breach("HW_INITIALIZATION_DATA lacks one of HwInitialize, HwStartIo, HwFindAdapter, HwResetBus");
    return initialize_status_;
  }
  // The record is copied, so later calls use the layer's copy rather than the miniport's.
  registration_ = *data;
  registration_context_ = context;
  registered_ = true;

  config_ = initial_config(registration_);
  // The preset hook may change the configuration before HwFindAdapter sees it.
  if (options_.preset_config) options_.preset_config(config_);
  find_answer_ = SP_RETURN_NOT_FOUND;
  again_ = TRUE;  // so that a driver which never writes it shows
  char* text = settings_given_ ? settings_.data() : nullptr;
  call_driver(Caller::find_adapter, [&] {
    find_answer_ = registration_.HwFindAdapter(device_extension(), context, nullptr, text, &config_, &again_);
  });

  // Only SP_RETURN_FOUND leads to HwInitialize. A FALSE from HwInitialize is reported but still
  // yields STATUS_SUCCESS.
  if (find_answer_ == SP_RETURN_FOUND) {
    BOOLEAN ok = FALSE;
    call_driver(Caller::initialize, [&] { ok = registration_.HwInitialize(device_extension()); });
    if (!ok) breach("HwInitialize returned FALSE");
    initialize_status_ = STATUS_SUCCESS;
    // The first successful registration serves requests; later ones do not replace it.
    if (!serving_) {
      serving_registration_ = registration_;
      serving_ = true;
    }
  } else {
    initialize_status_ = STATUS_NO_SUCH_DEVICE;
  }
  return initialize_status_;
}

// ---------------------------------------------------------------------------
// Requests
// ---------------------------------------------------------------------------

PortLayer::Slot& PortLayer::new_slot(const Request& request) {
  // Pruning happens before the new slot is added. Slots are held by unique_ptr, so the SRB address
  // given to the miniport stays valid while the vector grows.
  forget_finished_slots();
  auto slot = std::make_unique<Slot>();
  SCSI_REQUEST_BLOCK& srb = slot->srb;
  srb.Length = sizeof srb;
  srb.Function = request.function;
  srb.SrbStatus = SRB_STATUS_PENDING;
  srb.PathId = request.path_id;
  srb.TargetId = request.target_id;
  srb.Lun = request.lun;
  const std::size_t cdb_length = std::min(request.cdb.size(), kCdbBytes);
  srb.CdbLength = static_cast<UCHAR>(cdb_length);
  std::copy_n(request.cdb.begin(), cdb_length, srb.Cdb);
  srb.SrbFlags = request.flags;
  srb.DataTransferLength = static_cast<ULONG>(request.data.size());
  srb.TimeOutValue = request.timeout_seconds;
  // For example, with a buffer_page_offset of 0x7 the data starts at offset 0x4 within
  // RequestMemory's frames.
  const std::uint32_t offset = options_.buffer_page_offset & ~(kBufferAlignment - 1);
  slot->memory = std::make_unique<RequestMemory>(srb.DataTransferLength, offset, frames_);
  std::copy(request.data.begin(), request.data.end(), slot->memory->data());
  // DataBuffer points into the slot's RequestMemory, which holds a copy of the request's data.
  srb.DataBuffer = slot->memory->data();
  slots_.push_back(std::move(slot));
  return *slots_.back();
}

// Removes finished slots front first, which is oldest first, until only kFinishedSlotsKept remain.
// With 34 finished, the first two finished slots go. Outstanding and completing slots are never
// removed.
void PortLayer::forget_finished_slots() {
  std::size_t finished = 0;
  for (const auto& slot : slots_) finished += slot->state == State::finished;
  auto it = slots_.begin();
  while (finished > kFinishedSlotsKept && it != slots_.end()) {
    if ((*it)->state == State::finished) {
      it = slots_.erase(it);
      --finished;
    } else {
      ++it;
    }
  }
}

// Matches by SRB address. It returns null for a block that was never issued or has been pruned.
PortLayer::Slot* PortLayer::find_slot(const SCSI_REQUEST_BLOCK* srb) {
  for (auto& slot : slots_) {
    if (&slot->srb == srb) return slot.get();
  }
  return nullptr;
}

const PortLayer::Slot* PortLayer::find_slot(const SCSI_REQUEST_BLOCK* srb) const {
  for (const auto& slot : slots_) {
    if (&slot->srb == srb) return slot.get();
  }
  return nullptr;
}

// Completing slots still count as outstanding.
std::size_t PortLayer::outstanding() const {
  return static_cast<std::size_t>(
      std::count_if(slots_.begin(), slots_.end(), [](const auto& slot) { return slot->state != State::finished; }));
}

void PortLayer::send(Slot& slot) {
  slot.state = State::outstanding;
  slot.started = clock_.now();
  // Cleared on each send; only NextRequest or the no-adapter path sets it again.
  next_request_wanted_ = false;
  if (!serving_) {
    // No adapter: the real layer has no one to send the request to.
    slot.srb.SrbStatus = SRB_STATUS_NO_DEVICE;
    slot.state = State::finished;
    next_request_wanted_ = true;
    return;
  }
  BOOLEAN ok = FALSE;
  // Uses serving_registration_, so a later registration that found nothing does not redirect
  // requests.
  call_driver(Caller::start_io, [&] { ok = serving_registration_.HwStartIo(device_extension(), &slot.srb); });
  if (!ok) breach("HwStartIo returned FALSE for a " + describe(slot.srb));
}

// Returns at once; the caller polls completed and result_of with the returned pointer.
SCSI_REQUEST_BLOCK* PortLayer::start(const Request& request) {
  Slot& slot = new_slot(request);
  send(slot);
  return &slot.srb;
}

bool PortLayer::completed(const SCSI_REQUEST_BLOCK* srb) const {
  const Slot* slot = find_slot(srb);
  return slot != nullptr && slot->state == State::finished;
}

Result PortLayer::result_of(const SCSI_REQUEST_BLOCK* srb) const {
  const Slot* slot = find_slot(srb);
  // An unknown or pruned block yields a default Result.
  return slot ? collect(*slot) : Result{};
}

Result PortLayer::collect(const Slot& slot) const {
  Result result;
  result.srb_status = slot.srb.SrbStatus;
  result.scsi_status = slot.srb.ScsiStatus;
  result.data.assign(slot.memory->data(), slot.memory->data() + slot.memory->length());
  result.data_transfer_length = slot.srb.DataTransferLength;
  return result;
}

// Fires each timer call due by the deadline. Once none is due in time, it moves the clock to the
// deadline, marks the time-out and calls HwResetBus. Example: TimeOutValue 0 gives a 1 s deadline.
// A timer due after 0.5 s fires; if it re-arms for 1.2 s, the request times out at 1 s.
void PortLayer::run_to_completion(Slot& slot, Result& result) {
  send(slot);
  const ULONG seconds = std::max(slot.srb.TimeOutValue, kShortestTimeoutSeconds);
  const Nanoseconds deadline = slot.started + seconds * kSecond;
  while (slot.state != State::finished) {
    if (timer_armed() && timer_.due <= deadline) {
      fire_timer();
      continue;
    }
    if (!timer_armed()) {
      // The time-out path still runs after this report, so the request ends either way.
      breach(describe(slot.srb) + " left pending with no timer call armed: it can never complete");
    }
    clock_.advance_to(deadline);
    result.timed_out = true;
    reset_bus(slot.srb.PathId);
    if (slot.state != State::finished) {
      breach(describe(slot.srb) + " was not ended by HwResetBus after its time-out");
      // HwResetBus did not end it, so the layer ends it itself.
      slot.srb.SrbStatus = SRB_STATUS_TIMEOUT;
      slot.state = State::finished;
    }
  }
}

void PortLayer::idle_until(Nanoseconds instant) {
  while (timer_armed() && timer_.due <= instant) fire_timer();
  clock_.advance_to(instant);
}

Result PortLayer::execute(const Request& request) {
  const Nanoseconds begin = clock_.now();
  Slot& slot = new_slot(request);
  Result progress;
  for (;;) {
    run_to_completion(slot, progress);
    const bool busy = slot.srb.SrbStatus == SRB_STATUS_BUSY;
    // Only a BUSY status is retried, and only up to busy_retry_limit times. The same slot and SRB
    // address are sent again after the pause.
    if (!options_.retry_busy || !busy || progress.retries >= options_.busy_retry_limit) break;
    idle_until(clock_.now() + options_.busy_retry_pause);
    ++progress.retries;
    // Status fields are reset so the resend starts like a new request. timed_out in progress stays
    // set once any attempt timed out.
    slot.srb.SrbStatus = SRB_STATUS_PENDING;
    slot.srb.ScsiStatus = 0;
  }
  Result result = collect(slot);
  result.retries = progress.retries;
  result.timed_out = progress.timed_out;
  // CHECK CONDITION asks for the sense data whatever SrbStatus came with it.
  const bool check_condition = slot.srb.ScsiStatus == SCSISTAT_CHECK_CONDITION;
  if (options_.request_sense_after_check && check_condition) {
    const Result sense = request_sense(slot);
    result.sense_srb_status = sense.srb_status;
    // A short sense (data overrun is how a transfer below the allocation
    // length ends) still carries the sense data.
    const bool sense_read = sense.srb_status == SRB_STATUS_SUCCESS || sense.srb_status == SRB_STATUS_DATA_OVERRUN;
    if (sense_read) result.sense = sense.data;
  }
  // Elapsed time includes busy pauses and the sense request.
  result.elapsed = clock_.now() - begin;
  return result;
}

// A six-byte REQUEST SENSE with allocation length 18 sent to the failed request's path, target and
// LUN. Its own time-out flag is discarded.
Result PortLayer::request_sense(const Slot& failed) {
  Request sense = Request::scsi({kRequestSenseOpcode, 0, 0, 0, kSenseLength, 0}, kSenseLength);
  sense.path_id = failed.srb.PathId;
  sense.target_id = failed.srb.TargetId;
  sense.lun = failed.srb.Lun;
  Slot& slot = new_slot(sense);
  Result ignored;
  run_to_completion(slot, ignored);
  return collect(slot);
}

bool PortLayer::fire_timer() {
  if (!timer_armed()) return false;
  const Timer timer = timer_;
  // Cleared before the routine runs, so the routine may arm its next call.
  timer_ = {};
  clock_.advance_to(timer.due);
  call_driver(Caller::timer, [&] { timer.routine(device_extension()); });
  return true;
}

unsigned PortLayer::run_timers(unsigned limit) {
  unsigned fired = 0;
  while (fired < limit && fire_timer()) ++fired;
  return fired;
}

void PortLayer::reset_bus(UCHAR path_id) {
  // Without an adapter there is no HwResetBus to call.
  if (!serving_) return;
  call_driver(Caller::reset_bus, [&] { serving_registration_.HwResetBus(device_extension(), path_id); });
}

// ---------------------------------------------------------------------------
// Services
// ---------------------------------------------------------------------------

void PortLayer::notify_complete(PVOID extension, SCSI_REQUEST_BLOCK* srb) {
  check_extension(extension, "RequestComplete");
  Slot* slot = find_slot(srb);
  // Covers blocks never issued and finished slots already pruned.
  if (slot == nullptr) {
    breach(std::string(name_of(caller_)) + " sent RequestComplete for a request block that is not outstanding");
    return;
  }
  if (slot->state != State::outstanding) {
    // A timer routine completing a finished request is reported separately from a plain double
    // completion.
    if (caller_ == Caller::timer && slot->state == State::finished) {
      breach("a timer routine completed a " + describe(slot->srb) + " that had already finished");
    } else {
      breach(describe(slot->srb) + " completed twice");
    }
    return;
  }
  // Only marked here; it becomes finished when the current callback returns, and NextRequest is
  // now expected.
  slot->state = State::completing;
  completion_awaits_next_ = true;
}

void PortLayer::notify_next_request(PVOID extension) {
  check_extension(extension, "NextRequest");
  // Satisfies a pending completion's need for NextRequest.
  completion_awaits_next_ = false;
  next_request_wanted_ = true;
}

void PortLayer::notify_timer(PVOID extension, PHW_TIMER routine, ULONG microseconds) {
  check_extension(extension, "RequestTimerCall");
  if (routine == nullptr) {
    breach("RequestTimerCall without a routine");
    return;
  }
  // After the report, the new call replaces the pending one.
  if (timer_armed()) breach("a second timer call was armed while one was pending");
  if (record_timer_calls_) timer_calls_.push_back({clock_.now(), microseconds});
  // Due time is the current simulated time plus the delay; for example, 500 us adds 500 *
  // kMicrosecond.
  timer_ = {routine, clock_.now() + static_cast<Nanoseconds>(microseconds) * kMicrosecond};
}

void PortLayer::unexpected_notification(SCSI_NOTIFICATION_TYPE type) {
  breach("ScsiPortNotification of type " + std::to_string(type) + ", which a miniport without an interrupt has no use for");
}

void PortLayer::complete_all(PVOID extension, UCHAR path_id, UCHAR target_id, UCHAR lun, UCHAR srb_status) {
  check_extension(extension, "ScsiPortCompleteRequest");
  bool any = false;
  for (auto& slot : slots_) {
    SCSI_REQUEST_BLOCK& srb = slot->srb;
    // The path must match exactly; target and LUN may be wildcards.
    const bool matches = srb.PathId == path_id && (target_id == kAnyTarget || srb.TargetId == target_id) &&
                         (lun == kAnyLun || srb.Lun == lun);
    // Only outstanding requests are ended; completing and finished ones keep their status.
    if (slot->state != State::outstanding || !matches) continue;
    srb.SrbStatus = srb_status;
    slot->state = State::completing;
    any = true;
  }
  // As with RequestComplete, NextRequest is then expected before the callback returns.
  if (any) completion_awaits_next_ = true;
}

// Advances the simulated clock instead of waiting.
void PortLayer::stall(ULONG microseconds) { clock_.advance(static_cast<Nanoseconds>(microseconds) * kMicrosecond); }

SCSI_PHYSICAL_ADDRESS PortLayer::physical_address(PVOID extension, SCSI_REQUEST_BLOCK* srb, PVOID virtual_address,
                                                  ULONG* length) {
  check_extension(extension, "ScsiPortGetPhysicalAddress");
  *length = 0;
  Slot* slot = find_slot(srb);
  if (slot == nullptr || slot->state == State::finished) {
    breach("ScsiPortGetPhysicalAddress for a request block that is not outstanding");
    return {0, 0};
  }
  const auto start = reinterpret_cast<std::uintptr_t>(slot->memory->data());
  const auto address = reinterpret_cast<std::uintptr_t>(virtual_address);
  // The address must lie within [DataBuffer, DataBuffer + length).
  if (address < start || address - start >= slot->memory->length()) {
    breach("ScsiPortGetPhysicalAddress outside the data buffer of a " + describe(slot->srb));
    return {0, 0};
  }
  const RequestMemory::Piece piece = slot->memory->piece_at(static_cast<std::uint32_t>(address - start));
  *length = piece.length;
  return {piece.physical, 0};
}

void* PortLayer::map_phys_to_linear(std::uint32_t physical, std::uint32_t length, std::uint32_t flags) {
  if (flags != 0) breach("_MapPhysToLinear called with flags other than 0");
  // Searches slots that are not finished and returns the first mapping one of them grants. Whether
  // the mapping is guarded follows options_.guarded_mappings.
  for (auto& slot : slots_) {
    if (slot->state == State::finished) continue;
    if (std::uint8_t* linear = slot->memory->map(physical, length, options_.guarded_mappings)) return linear;
  }
  breach("_MapPhysToLinear of a physical range outside every live request's data buffer");
  return nullptr;
}

}  // namespace sim
