// The SCSI port layer and the one VMM service, as the miniport meets them: it
// loads the driver, hands it one request block at a time, runs timer calls and
// stalls in virtual time, sends REQUEST SENSE after CHECK CONDITION, retries
// after BUSY, resets the bus when a request times out, and gives out physical
// addresses of buffers scattered over 4 KiB pages.
//
// It also checks the miniport the way a driver verifier would: every breach of
// the calling contract is recorded as a line of text and reported to a hook.
//
// One instance is current at a time (the last one constructed); the extern "C"
// ScsiPort* calls and vmm::MapPhysToLinear reach it.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "driver/interface/miniport.h"
#include "sim/clock/clock.h"
#include "sim/scsiport/request_memory.h"

namespace sim {

using DriverEntryRoutine = ULONG (*)(PVOID Argument1, PVOID Argument2);

// What the port layer writes into the configuration record before it calls
// HwFindAdapter: the initiator's own id on the bus, and the value of fields it
// leaves to the miniport.
constexpr UCHAR kInitiatorId = 7;
constexpr ULONG kUninitialized = 0xFFFFFFFF;

struct PortLayerOptions {
  bool request_sense_after_check = true;  // send REQUEST SENSE after CHECK CONDITION
  bool retry_busy = true;                 // re-send a request that ended with SRB_STATUS_BUSY
  unsigned busy_retry_limit = 16;
  Nanoseconds busy_retry_pause = 250 * kMillisecond;
  std::uint32_t buffer_page_offset = 0;  // where data buffers start inside their first page (multiple of 4)
  // Run on the configuration record after the port layer's own defaults and
  // before HwFindAdapter: a test can put other values in the fields the
  // miniport must set, so that leaving one out shows.
  std::function<void(PORT_CONFIGURATION_INFORMATION&)> preset_config;
  // Each _MapPhysToLinear a separate guarded window (a write past the piece
  // is caught); off where the mapping must lie inside the buffer itself, as
  // for an image running in emulated memory.
  bool guarded_mappings = true;
};

struct Request {
  UCHAR function = SRB_FUNCTION_EXECUTE_SCSI;
  UCHAR path_id = 0;
  UCHAR target_id = 0;
  UCHAR lun = 0;
  std::vector<std::uint8_t> cdb;   // up to 16 bytes
  ULONG flags = 0;                 // SrbFlags
  std::vector<std::uint8_t> data;  // the data buffer's initial contents; its size is DataTransferLength
  ULONG timeout_seconds = 10;

  // A SCSI command with a data-in buffer of `data_in_length` zero bytes.
  static Request scsi(std::initializer_list<std::uint8_t> cdb, std::uint32_t data_in_length = 0);
  // A request of another function than EXECUTE SCSI.
  static Request of_function(UCHAR function);
};

struct Result {
  UCHAR srb_status = SRB_STATUS_PENDING;
  UCHAR scsi_status = 0;
  std::vector<std::uint8_t> data;   // the data buffer after completion
  // DataTransferLength as the miniport left it: the bytes it says moved (a
  // miniport that reports an underrun lowers it; the residual is the rest).
  ULONG data_transfer_length = 0;
  std::vector<std::uint8_t> sense;  // REQUEST SENSE data the port layer fetched, else empty
  UCHAR sense_srb_status = SRB_STATUS_PENDING;  // how that REQUEST SENSE ended
  unsigned retries = 0;             // re-sends after BUSY
  bool timed_out = false;           // the port layer reset the bus because the request ran too long
  Nanoseconds elapsed = 0;          // virtual time from the first start to completion
};

class PortLayer {
 public:
  using BreachHook = std::function<void(const std::string&)>;

  explicit PortLayer(Clock& clock, PortLayerOptions options = {});
  ~PortLayer();
  PortLayer(const PortLayer&) = delete;
  PortLayer& operator=(const PortLayer&) = delete;

  static PortLayer* current();

  // --- Loading ---------------------------------------------------------------
  // Calls entry as the loader would; DriverEntry registers through
  // ScsiPortInitialize, which runs HwFindAdapter (with a private, writable copy
  // of settings, or null) and, when the adapter was found, HwInitialize.
  // Returns what DriverEntry returned.
  ULONG load(DriverEntryRoutine entry, const char* settings = nullptr);
  bool registered() const { return registered_; }
  // A load whose HwFindAdapter found its adapter serves every later request;
  // a later load of the same driver does not replace it, as on Windows.
  bool serving() const { return serving_; }
  const HW_INITIALIZATION_DATA& registration() const { return registration_; }
  PVOID registration_context() const { return registration_context_; }
  const PORT_CONFIGURATION_INFORMATION& config() const { return config_; }
  ULONG find_adapter_answer() const { return find_answer_; }
  BOOLEAN again() const { return again_; }
  // The settings text as HwFindAdapter left it; empty when none was passed.
  std::string settings_after_find() const;
  // The configuration record exactly as the port layer fills it before HwFindAdapter.
  static PORT_CONFIGURATION_INFORMATION initial_config(const HW_INITIALIZATION_DATA& registration);

  // --- Requests --------------------------------------------------------------
  // Runs a request to completion in virtual time, with the port layer's own
  // REQUEST SENSE and BUSY retries as the options say.
  Result execute(const Request& request);

  // Lower-level steps, for tests of timer-driven work. start() hands the
  // request to HwStartIo now (even if the driver has not asked for the next
  // request, which only a test would do) and returns its request block.
  SCSI_REQUEST_BLOCK* start(const Request& request);
  bool completed(const SCSI_REQUEST_BLOCK* srb) const;
  // True while the port layer still keeps the request block (outstanding, or
  // finished and not yet forgotten).
  bool holds(const SCSI_REQUEST_BLOCK* srb) const { return find_slot(srb) != nullptr; }
  // The result of a completed request started with start().
  Result result_of(const SCSI_REQUEST_BLOCK* srb) const;
  bool timer_armed() const { return timer_.routine != nullptr; }
  Nanoseconds timer_due() const { return timer_.due; }
  // Advances to the armed timer's due time and calls it; false when none is armed.
  bool fire_timer();
  // Fires armed timers until none is left or `limit` have fired; returns how many fired.
  unsigned run_timers(unsigned limit = 100000);
  // The port layer resets the bus: HwResetBus(path).
  void reset_bus(UCHAR path_id = 0);
  bool next_request_wanted() const { return next_request_wanted_; }
  std::size_t outstanding() const;

  // Every timer call the driver armed: when, and after how many microseconds.
  struct TimerCall {
    Nanoseconds armed_at;
    ULONG microseconds;
    bool operator==(const TimerCall&) const = default;
  };
  void record_timer_calls(bool on) { record_timer_calls_ = on; }
  const std::vector<TimerCall>& timer_calls() const { return timer_calls_; }

  // --- Verifier ----------------------------------------------------------------
  const std::vector<std::string>& breaches() const { return breaches_; }
  void clear_breaches() { breaches_.clear(); }
  void set_breach_hook(BreachHook hook) { hook_ = std::move(hook); }

  PortLayerOptions& options() { return options_; }
  Clock& clock() { return clock_; }
  PVOID device_extension() { return &device_extension_; }

  // --- Services the driver calls (reached through the extern "C" functions) ---
  ULONG initialize(PVOID argument1, PVOID argument2, PHW_INITIALIZATION_DATA data, PVOID context);
  void notify_complete(PVOID extension, SCSI_REQUEST_BLOCK* srb);
  void notify_next_request(PVOID extension);
  void notify_timer(PVOID extension, PHW_TIMER routine, ULONG microseconds);
  void unexpected_notification(SCSI_NOTIFICATION_TYPE type);
  void complete_all(PVOID extension, UCHAR path_id, UCHAR target_id, UCHAR lun, UCHAR srb_status);
  void stall(ULONG microseconds);
  SCSI_PHYSICAL_ADDRESS physical_address(PVOID extension, SCSI_REQUEST_BLOCK* srb, PVOID virtual_address,
                                         ULONG* length);
  void* map_phys_to_linear(std::uint32_t physical, std::uint32_t length, std::uint32_t flags);

  void breach(const std::string& text);

 private:
  enum class State : std::uint8_t { outstanding, completing, finished };
  enum class Caller : std::uint8_t { none, loader, find_adapter, initialize, start_io, reset_bus, timer };

  struct Slot {
    SCSI_REQUEST_BLOCK srb{};
    std::unique_ptr<RequestMemory> memory;
    State state = State::outstanding;
    Nanoseconds started = 0;
  };
  struct Timer {
    PHW_TIMER routine = nullptr;
    Nanoseconds due = 0;
  };

  Slot& new_slot(const Request& request);
  Slot* find_slot(const SCSI_REQUEST_BLOCK* srb);
  const Slot* find_slot(const SCSI_REQUEST_BLOCK* srb) const;
  void send(Slot& slot);
  void run_to_completion(Slot& slot, Result& result);
  void idle_until(Nanoseconds instant);
  Result collect(const Slot& slot) const;
  Result request_sense(const Slot& failed);
  void forget_finished_slots();

  template <typename Call>
  void call_driver(Caller caller, Call&& call);
  void after_callback(Caller caller);
  void finish_completions();
  void check_extension(PVOID extension, const char* service);
  static const char* name_of(Caller caller);

  Clock& clock_;
  PortLayerOptions options_;
  FrameScatter frames_;
  std::uint32_t device_extension_ = 0;
  std::uint32_t loader_values_[2]{};  // what the loader passes as DriverEntry's two arguments

  HW_INITIALIZATION_DATA registration_{};
  bool registered_ = false;
  HW_INITIALIZATION_DATA serving_registration_{};
  bool serving_ = false;
  unsigned initialize_calls_ = 0;
  ULONG initialize_status_ = 0;
  PVOID registration_context_ = nullptr;
  PORT_CONFIGURATION_INFORMATION config_{};
  std::vector<char> settings_;
  bool settings_given_ = false;
  ULONG find_answer_ = SP_RETURN_NOT_FOUND;
  BOOLEAN again_ = FALSE;

  std::vector<std::unique_ptr<Slot>> slots_;
  Timer timer_;
  Caller caller_ = Caller::none;
  bool next_request_wanted_ = true;
  bool completion_awaits_next_ = false;

  bool record_timer_calls_ = false;
  std::vector<TimerCall> timer_calls_;
  std::vector<std::string> breaches_;
  BreachHook hook_;
  PortLayer* previous_ = nullptr;
};

}  // namespace sim
