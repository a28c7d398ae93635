/*
 * Runs a 32-bit x86 miniport image on an emulated CPU and joins it to the host PortLayer. The
 * Engine loads the image at a fixed base, applies relocations, and points each SCSIPORT.SYS import
 * at a thunk whose INT 2Eh the interrupt hook turns into a PortLayer call. The other way,
 * host_calls functions find the current Engine and run the image's routine through call(). Request
 * blocks are copied between host and guest records around every run, and their buffers are mapped
 * into a guest arena. Port instructions go to the IoBus, and a watchdog thread stops runs that
 * make no progress.
 */
#include "sim/cpu/binary_driver.h"

#include "sim/cpu/unicorn_library.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include "sim/cpu/guest_records.h"
#include "sim/cpu/unicorn_library.h"

namespace sim {
namespace {

// The emulated linear address space. Windows 95 runs drivers in the shared
// system arena above C0000000h; buffers come from below it.
// The page the import slots point into: each entry is INT 2Eh (the call out)
// followed by the RET that pops the function's arguments.
constexpr std::uint32_t kThunkPage = 0xC0000000;
// Each import gets a 16-byte thunk slot holding INT 2Eh (2 bytes), then RET or RET n (up to 3
// bytes).
constexpr std::uint32_t kThunkStride = 16;
// Slots end below offset FF0h, where kReturnAddress lies: 0xFF0 / 16 gives at most 255 thunks.
constexpr std::uint32_t kMaxThunks = 0xFF0 / kThunkStride;
// Holds no code: the emulator is given this as its exit address, so a routine that returns here
// ends the run.
constexpr std::uint32_t kReturnAddress = kThunkPage + 0xFF0;  // where the driver returns to the port layer
constexpr std::uint32_t kCallOutInterrupt = 0x2E;
constexpr std::uint8_t kIntOpcode = 0xCD;
constexpr std::uint8_t kRetOpcode = 0xC3;
constexpr std::uint8_t kRetPopOpcode = 0xC2;
constexpr std::uint32_t kIntBytes = 2;
constexpr std::uint32_t kRecordArea = 0xC0010000;
constexpr std::uint32_t kRecordAreaBytes = 0x10000;
// The guest address handed over as the device extension; guest_extension and host_extension swap
// it for the port layer's extension pointer at each crossing.
constexpr std::uint32_t kDeviceExtension = kRecordArea + 0x0000;
// The guest receives pointers to these two dwords in place of the DriverEntry arguments; serve
// maps them back to the host values when the driver passes them to ScsiPortInitialize.
constexpr std::uint32_t kLoaderValues = kRecordArea + 0x0010;  // two dwords
// HwFindAdapter's Again flag, held as a dword the driver writes through a pointer.
constexpr std::uint32_t kAgain = kRecordArea + 0x0020;
// Guest copy of the port configuration record, then the settings text for HwFindAdapter, up to
// kSettingsBytes including its terminator.
constexpr std::uint32_t kConfig = kRecordArea + 0x0040;
constexpr std::uint32_t kSettings = kRecordArea + 0x0100;
constexpr std::uint32_t kSettingsBytes = 0x0F00;
// Guest SRB records fill the rest of the record area, one slot for each mapped request.
constexpr std::uint32_t kSrbPool = kRecordArea + 0x1000;
constexpr std::uint32_t kSrbSlots = (kRecordAreaBytes - 0x1000) / sizeof(guest::Srb);
// A 256 KiB stack; nested calls start 256 bytes below the ESP of the run they interrupt.
constexpr std::uint32_t kStackBottom = 0xC0100000;
constexpr std::uint32_t kStackBytes = 0x40000;
constexpr std::uint32_t kNestedStackGap = 256;
// Load base; relocations move every absolute address from the image's preferred base to here.
constexpr std::uint32_t kLoadBase = 0xC1000000;
// Request buffers are mapped into this range by allocate_region.
constexpr std::uint32_t kBufferArena = 0x80000000;
constexpr std::uint32_t kBufferArenaEnd = 0xBFF00000;
constexpr std::uint32_t kPage = 4096;

// EFLAGS.IF carries the interrupt flag between guest and bus; bit 1 is always set in EFLAGS.
constexpr std::uint32_t kInterruptFlag = 1u << 9;
constexpr std::uint32_t kReservedFlag = 1u << 1;
// INT 20h followed by an inline service dword is a VMM call; only the service named by
// kMapPhysToLinearService is served.
constexpr std::uint32_t kVmmInterrupt = 0x20;
constexpr std::uint32_t kMapPhysToLinearService = 0x0001006C;
constexpr std::uint32_t kNotMapped = 0xFFFFFFFF;

// Rounds up to a 4 KiB multiple, 0x1234 -> 0x2000, computed in 64 bits so the addition cannot wrap
// before the cast.
constexpr std::uint32_t align_up(std::uint64_t value) {
  return static_cast<std::uint32_t>((value + kPage - 1) / kPage * kPage);
}

std::string hex(std::uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "%08Xh", value);
  return text;
}

// The port layer's functions the image may import, with the bytes of
// arguments each pops (ScsiPortNotification takes a variable list: the
// caller pops).
enum class Service : std::uint8_t { initialize, notification, complete_request, stall, physical_address };
struct Export {
  std::string_view name;
  Service service;
  std::uint32_t pops;
};
// Binding is by name only. pops is the operand of the RET n that ends the thunk.
constexpr std::array<Export, 5> kScsiPortExports{{
    {"ScsiPortInitialize", Service::initialize, 16},
    {"ScsiPortNotification", Service::notification, 0},
    {"ScsiPortCompleteRequest", Service::complete_request, 20},
    {"ScsiPortStallExecution", Service::stall, 4},
    {"ScsiPortGetPhysicalAddress", Service::physical_address, 16},
}};

// DLL names compare without regard to case.
bool same_name(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// The engine the host_calls functions reach; construction pushes onto it and destruction pops, so
// a newer engine shadows an older one while it lives.
BinaryDriver::Engine* g_current = nullptr;
const std::string kFaultPrefix = "ksparide.mpd: ";
// At most this many distinct guest timer routines, each reached through its own host function.
constexpr std::size_t kTimerTrampolines = 8;

}  // namespace

class BinaryDriver::Engine {
 public:
  Engine(const std::filesystem::path& file, PortLayer& layer, IoBus& bus, BinaryDriverLimits limits);
  ~Engine();

  ULONG run_entry(PVOID argument1, PVOID argument2);
  BOOLEAN run_initialize(PVOID extension) { return byte_result(call(registered_.HwInitialize, {guest_extension(extension)})); }
  BOOLEAN run_start_io(PVOID extension, PSCSI_REQUEST_BLOCK srb);
  BOOLEAN run_reset_bus(PVOID extension, ULONG path) {
    return byte_result(call(registered_.HwResetBus, {guest_extension(extension), path}));
  }
  ULONG run_find_adapter(PVOID extension, PVOID context, PCHAR arguments, PPORT_CONFIGURATION_INFORMATION config,
                         BOOLEAN* again);
  void run_timer(std::size_t index, PVOID extension) { call(timers_[index], {guest_extension(extension)}); }

  std::vector<std::uint8_t> read_variable(std::string_view symbol, std::size_t size);
  std::uint32_t base() const { return kLoadBase; }
  std::uint64_t guest_calls() const { return guest_calls_; }

 private:
  // host_region starts one page below the data's first page, so the guest region mirrors the
  // neighbouring host pages as well.
  struct Mapping {  // a request's pages (guard, data, guard) mapped into the guest
    const SCSI_REQUEST_BLOCK* host_srb = nullptr;
    std::uint8_t* host_region = nullptr;
    std::uint32_t guest_region = 0;
    std::uint32_t bytes = 0;
    void* data = nullptr;  // the DataBuffer the mapping was made for
    ULONG length = 0;
    std::uint32_t guest_srb = 0;
  };
  struct Registers {
    std::array<std::uint32_t, 10> values{};
  };

  // --- loading ---
  void map_image(const PeImage& image);
  void bind_imports(const PeImage& image);
  void install_hooks();

  // --- running ---
  std::uint32_t call(std::uint32_t address, std::initializer_list<std::uint32_t> arguments);
  void run_until_return();
  void call_out(std::size_t import);
  std::uint32_t serve(Service service, std::uint32_t esp, std::uint32_t& edx);
  static BOOLEAN byte_result(std::uint32_t eax) { return static_cast<BOOLEAN>(eax & 0xFF); }
  [[noreturn]] void fail(const std::string& what);

  // --- hooks ---
  static std::uint32_t on_in(uc_engine* uc, std::uint32_t port, int size, void* self);
  static void on_out(uc_engine* uc, std::uint32_t port, int size, std::uint32_t value, void* self);
  static void on_interrupt(uc_engine* uc, std::uint32_t number, void* self);
  static bool on_unmapped(uc_engine* uc, uc_mem_type type, std::uint64_t address, int size, std::int64_t value,
                          void* self);
  void note_progress();
  void stop_with(const std::string& what);
  void bridge_interrupt_flag_to_bus();
  void map_phys_to_linear();
  void watch();

  // --- records ---
  std::uint32_t guest_extension(PVOID host) const { return host == layer_.device_extension() ? kDeviceExtension : 0; }
  PVOID host_extension(std::uint32_t guest) const {
    return guest == kDeviceExtension ? layer_.device_extension() : reinterpret_cast<PVOID>(std::uintptr_t{guest});
  }
  PVOID host_pointer(std::uint32_t guest) const;
  std::uint32_t guest_pointer(const void* host) const;
  Mapping& mapping_for(const SCSI_REQUEST_BLOCK* srb);
  void forget_stale_mappings();
  void unmap(Mapping& mapping);
  std::uint32_t allocate_region(std::uint32_t bytes);
  SCSI_REQUEST_BLOCK* host_srb(std::uint32_t guest) const;
  void srbs_to_guest();
  void srbs_to_host();
  PHW_TIMER timer_trampoline(std::uint32_t routine);

  Registers save_registers();
  void restore_registers(const Registers& saved);
  std::uint32_t reg(int id);
  void set_reg(int id, std::uint32_t value);
  std::uint32_t read32(std::uint32_t address);
  void write32(std::uint32_t address, std::uint32_t value);
  void read(std::uint32_t address, void* out, std::size_t bytes);
  void write(std::uint32_t address, const void* in, std::size_t bytes);

  // Host memory behind the image, the record area and the stack, so the
  // port layer's side reads and writes them directly (the emulator's own
  // memory calls cost far more than the accesses themselves).
  struct HostPages {
    std::uint32_t guest = 0;
    std::uint32_t bytes = 0;
    std::unique_ptr<std::uint8_t, decltype(&std::free)> memory{nullptr, &std::free};
  };
  void map_host_pages(HostPages& pages, std::uint32_t guest, std::uint32_t bytes, std::uint32_t protection);
  std::uint8_t* host_bytes(std::uint32_t address, std::size_t bytes);

  PortLayer& layer_;
  IoBus& bus_;
  BinaryDriverLimits limits_;
  PeImage image_;
  const UnicornLibrary& api_ = unicorn_library();
  uc_engine* uc_ = nullptr;
  HostPages image_pages_, record_pages_, stack_pages_, thunk_pages_;
  std::optional<std::size_t> pending_import_;  // a call out that runs the driver again: served between runs
  std::vector<Service> imports_;  // by thunk index
  guest::InitializationData registered_{};
  std::array<PVOID, 2> host_loader_values_{};
  std::vector<Mapping> mappings_;
  // One flag per guest SRB slot in kSrbPool.
  std::vector<bool> srb_slot_used_ = std::vector<bool>(kSrbSlots, false);
  // Where the next search for free arena space begins.
  std::uint32_t arena_cursor_ = kBufferArena;
  std::array<std::uint32_t, kTimerTrampolines> timers_{};
  // Nesting depth of call(): at 0 the next call starts on a fresh stack and restarts the
  // virtual-time budget.
  unsigned depth_ = 0;
  Nanoseconds call_started_ = 0;
  std::uint64_t guest_calls_ = 0;

  std::string fault_;
  std::exception_ptr model_error_;
  std::uint64_t unmapped_address_ = 0;
  bool unmapped_write_ = false;

  // Watchdog: stops the CPU when it runs on without any port access or call out.
  std::atomic<std::uint64_t> progress_{0};
  std::atomic<bool> running_{false};
  std::atomic<bool> spinning_{false};
  std::mutex watch_mutex_;
  std::condition_variable watch_wake_;
  bool watch_stop_ = false;
  std::thread watcher_;

  // The engine that was current before this one, restored when this one is destroyed.
  Engine* previous_ = nullptr;
};

namespace {

BinaryDriver::Engine& engine() {
  // Reached when the port layer calls through host_calls with no engine current.
  if (g_current == nullptr) throw CpuFault("the port layer called the binary driver with none loaded");
  return *g_current;
}

// DriverEntry as the port layer sees it: a plain host function.
ULONG entry_thunk(PVOID argument1, PVOID argument2) { return engine().run_entry(argument1, argument2); }

}  // namespace

// The port layer calls the driver through these: plain host functions that
// run the image's routine on the emulated CPU.
namespace host_calls {
BOOLEAN initialize(PVOID extension) { return engine().run_initialize(extension); }
BOOLEAN start_io(PVOID extension, PSCSI_REQUEST_BLOCK srb) { return engine().run_start_io(extension, srb); }
BOOLEAN reset_bus(PVOID extension, ULONG path) { return engine().run_reset_bus(extension, path); }
ULONG find_adapter(PVOID extension, PVOID context, PVOID, PCHAR arguments, PPORT_CONFIGURATION_INFORMATION config,
                   BOOLEAN* again) {
  return engine().run_find_adapter(extension, context, arguments, config, again);
}
// One instantiation per index, so each armed guest routine has a host function pointer of its own
// for the layer's timer.
template <std::size_t I>
void timer(PVOID extension) {
  engine().run_timer(I, extension);
}
template <std::size_t... I>
constexpr std::array<PHW_TIMER, sizeof...(I)> timer_table(std::index_sequence<I...>) {
  return {&timer<I>...};
}
constexpr auto kTimers = timer_table(std::make_index_sequence<kTimerTrampolines>{});
}  // namespace host_calls

// ---------------------------------------------------------------------------
// Loading
// ---------------------------------------------------------------------------

BinaryDriver::Engine::Engine(const std::filesystem::path& file, PortLayer& layer, IoBus& bus,
                             BinaryDriverLimits limits)
    : layer_(layer), bus_(bus), limits_(limits), image_(PeImage::read(file)) {
  // The image reaches buffers through emulated memory that mirrors them:
  // a mapping must lie inside the buffer, not in a window of its own.
  layer_.options().guarded_mappings = false;
  if (api_.open(UC_ARCH_X86, UC_MODE_32, &uc_) != UC_ERR_OK) throw CpuFault("the x86 emulator could not start");
  try {
    // The image is always placed at kLoadBase, so it cannot load without relocations.
    if (image_.relocations.empty()) throw CpuFault(file.filename().string() + " has no base relocations");
    // Order matters: bind_imports writes into the mapped image; the record area and stack come
    // next, then the hooks.
    map_image(image_);
    bind_imports(image_);
    map_host_pages(record_pages_, kRecordArea, kRecordAreaBytes, UC_PROT_READ | UC_PROT_WRITE);
    map_host_pages(stack_pages_, kStackBottom, kStackBytes, UC_PROT_READ | UC_PROT_WRITE);
    install_hooks();
  } catch (...) {
    api_.close(uc_);
    throw;
  }
  // Becomes current only when fully built, so host_calls never reach a half-built engine.
  previous_ = g_current;
  g_current = this;
  watcher_ = std::thread([this] { watch(); });
}

// The watcher is stopped and joined before the emulator closes, since the watcher may call
// emu_stop on it.
BinaryDriver::Engine::~Engine() {
  {
    std::lock_guard lock(watch_mutex_);
    watch_stop_ = true;
  }
  watch_wake_.notify_all();
  watcher_.join();
  // The previous engine is restored only if this one is still current.
  if (g_current == this) g_current = previous_;
  api_.close(uc_);
}

void BinaryDriver::Engine::map_image(const PeImage& image) {
  const std::uint32_t size = align_up(image.size_of_image);
  // An image size of zero or above 16 MiB is refused before anything is mapped.
  if (size == 0 || size > 0x01000000) throw CpuFault("the image's size (" + hex(image.size_of_image) + ") is not sane");
  // Ring-0 code on Windows 95 runs with no page protection: one writable,
  // executable mapping for the whole image.
  map_host_pages(image_pages_, kLoadBase, size, UC_PROT_ALL);
  std::uint8_t* memory = image_pages_.memory.get();
  const auto& bytes = image.bytes();
  // Headers are copied first, clipped to the file size and the image size.
  std::copy_n(bytes.begin(), std::min<std::size_t>({image.size_of_headers, bytes.size(), size}), memory);
  for (const PeImage::Section& section : image.sections) {
    // Copies the smaller of raw and virtual size, treating a zero virtual size as the raw size;
    // the rest of the section stays zero from map_host_pages.
    const std::uint32_t count = std::min(section.raw_size, section.virtual_size != 0 ? section.virtual_size : section.raw_size);
    if (std::uint64_t{section.rva} + count > size) throw CpuFault("section " + section.name + " lies outside the image");
    std::copy_n(bytes.begin() + section.raw_offset, count, memory + section.rva);
  }
  // Unsigned wrap-around gives the right result whichever base is higher: for preferred base
  // 10000h the delta is C0FF0000h, and a stored 10400h becomes C1000400h.
  const std::uint32_t delta = kLoadBase - image.image_base;
  // Each relocation is applied as a full 32-bit address.
  for (const std::uint32_t rva : image.relocations) {
    if (std::uint64_t{rva} + 4 > size) throw CpuFault("a relocation at " + hex(rva) + " lies outside the image");
    std::uint32_t value;
    std::memcpy(&value, &memory[rva], 4);
    value += delta;
    std::memcpy(&memory[rva], &value, 4);
  }
}

void BinaryDriver::Engine::map_host_pages(HostPages& pages, std::uint32_t guest, std::uint32_t bytes,
                                          std::uint32_t protection) {
  // aligned_alloc needs a size that is a multiple of kPage, which every caller here passes; the
  // emulator maps this host memory itself, so both sides share the bytes.
  pages.memory.reset(static_cast<std::uint8_t*>(std::aligned_alloc(kPage, bytes)));
  if (!pages.memory) throw CpuFault("out of memory for the emulated PC");
  std::memset(pages.memory.get(), 0, bytes);
  if (api_.mem_map_ptr(uc_, guest, bytes, protection, pages.memory.get()) != UC_ERR_OK) {
    throw CpuFault("the emulator could not map memory at " + hex(guest));
  }
  pages.guest = guest;
  pages.bytes = bytes;
}

std::uint8_t* BinaryDriver::Engine::host_bytes(std::uint32_t address, std::size_t bytes) {
  // The fixed areas are tried first, then request mappings; the range must lie wholly inside one
  // area, else nullptr sends the caller to the emulator's own memory calls.
  for (HostPages* pages : {&stack_pages_, &record_pages_, &image_pages_, &thunk_pages_}) {
    if (address >= pages->guest && std::uint64_t{address - pages->guest} + bytes <= pages->bytes) {
      return pages->memory.get() + (address - pages->guest);
    }
  }
  for (const Mapping& m : mappings_) {
    if (address >= m.guest_region && std::uint64_t{address - m.guest_region} + bytes <= m.bytes) {
      return m.host_region + (address - m.guest_region);
    }
  }
  return nullptr;
}

void BinaryDriver::Engine::bind_imports(const PeImage& image) {
  map_host_pages(thunk_pages_, kThunkPage, kPage, UC_PROT_READ | UC_PROT_EXEC);
  // More imports than thunk slots would run into the return address.
  if (image.imports.size() > kMaxThunks) throw CpuFault("the image has more imports than the port layer offers");
  for (const PeImage::Import& import : image.imports) {
    const std::string what = import.by_ordinal ? "ordinal " + std::to_string(import.ordinal) : import.name;
    if (!same_name(import.dll, "SCSIPORT.SYS")) {
      throw CpuFault("the image imports " + what + " from " + import.dll + ", which is not on the simulated PC");
    }
    const auto found = std::find_if(kScsiPortExports.begin(), kScsiPortExports.end(),
                                    [&](const Export& e) { return !import.by_ordinal && e.name == import.name; });
    if (found == kScsiPortExports.end()) {
      throw CpuFault("the image imports SCSIPORT.SYS!" + what + ", which the port layer does not offer");
    }
    const std::uint32_t thunk = kThunkPage + kThunkStride * static_cast<std::uint32_t>(imports_.size());
    std::uint8_t* code = thunk_pages_.memory.get() + (thunk - kThunkPage);
    code[0] = kIntOpcode;
    code[1] = static_cast<std::uint8_t>(kCallOutInterrupt);
    // ScsiPortNotification ends in a plain RET since its caller pops; the others get RET n with a
    // little-endian 16-bit operand, e.g. C2 10 00 for 16 bytes.
    if (found->pops == 0) {
      code[2] = kRetOpcode;
    } else {
      code[2] = kRetPopOpcode;
      code[3] = static_cast<std::uint8_t>(found->pops);
      code[4] = static_cast<std::uint8_t>(found->pops >> 8);
    }
    // Each import address slot now points at its thunk, so a call through the slot lands on INT
    // 2Eh.
    write32(kLoadBase + import.address_rva, thunk);
    imports_.push_back(found->service);
  }
}

void BinaryDriver::Engine::install_hooks() {
  uc_hook hook;
  bool ok = api_.hook_add(uc_, &hook, UC_HOOK_INSN, reinterpret_cast<void*>(&on_in), this, 1, 0, UC_X86_INS_IN) == UC_ERR_OK;
  ok = ok && api_.hook_add(uc_, &hook, UC_HOOK_INSN, reinterpret_cast<void*>(&on_out), this, 1, 0, UC_X86_INS_OUT) == UC_ERR_OK;
  ok = ok && api_.hook_add(uc_, &hook, UC_HOOK_INTR, reinterpret_cast<void*>(&on_interrupt), this, 1, 0) == UC_ERR_OK;
  ok = ok && api_.hook_add(uc_, &hook, UC_HOOK_MEM_UNMAPPED | UC_HOOK_MEM_PROT, reinterpret_cast<void*>(&on_unmapped),
                         this, 1, 0) == UC_ERR_OK;
  // The driver's return to the port layer ends a run; set once, so starting
  // a run costs no translation-cache flush.
  std::uint64_t exit = kReturnAddress;
  // kReturnAddress becomes the single exit address, which is why emu_start is later given no end
  // address.
  ok = ok && api_.ctl(uc_, UC_CTL_WRITE(UC_CTL_UC_USE_EXITS, 1), 1) == UC_ERR_OK;
  ok = ok && api_.ctl(uc_, UC_CTL_WRITE(UC_CTL_UC_EXITS, 2), &exit, std::size_t{1}) == UC_ERR_OK;
  if (!ok) throw CpuFault("the emulator refused a hook");
}

// ---------------------------------------------------------------------------
// Calls into the image
// ---------------------------------------------------------------------------

ULONG BinaryDriver::Engine::run_entry(PVOID argument1, PVOID argument2) {
  // The host pointers are kept aside; the driver receives the guest addresses kLoaderValues and
  // kLoaderValues + 4.
  host_loader_values_ = {argument1, argument2};
  return call(kLoadBase + image_.entry_rva, {kLoaderValues, kLoaderValues + 4});
}

BOOLEAN BinaryDriver::Engine::run_start_io(PVOID extension, PSCSI_REQUEST_BLOCK srb) {
  // Maps the request and its buffer into the guest if needed and yields the guest SRB address;
  // call copies the SRB's contents in.
  const std::uint32_t guest_srb = mapping_for(srb).guest_srb;
  return byte_result(call(registered_.HwStartIo, {guest_extension(extension), guest_srb}));
}

ULONG BinaryDriver::Engine::run_find_adapter(PVOID extension, PVOID context, PCHAR arguments,
                                             PPORT_CONFIGURATION_INFORMATION config, BOOLEAN* again) {
  std::uint32_t guest_arguments = 0;
  std::size_t argument_bytes = 0;
  // The settings text is copied in with its terminator and copied back after the call, so changes
  // the driver makes in place reach the host.
  if (arguments != nullptr) {
    argument_bytes = std::strlen(arguments) + 1;
    if (argument_bytes > kSettingsBytes) throw CpuFault("the settings text is too long for the emulated record");
    write(kSettings, arguments, argument_bytes);
    guest_arguments = kSettings;
  }
  // Copied field by field into the guest record and back after the call, so whatever HwFindAdapter
  // fills in reaches the port layer's configuration.
  guest::PortConfig record{};
  record.Length = sizeof record;
  record.SystemIoBusNumber = config->SystemIoBusNumber;
  record.AdapterInterfaceType = config->AdapterInterfaceType;
  record.BusInterruptLevel = config->BusInterruptLevel;
  record.BusInterruptVector = config->BusInterruptVector;
  record.InterruptMode = config->InterruptMode;
  record.MaximumTransferLength = config->MaximumTransferLength;
  record.NumberOfPhysicalBreaks = config->NumberOfPhysicalBreaks;
  record.DmaChannel = config->DmaChannel;
  record.DmaPort = config->DmaPort;
  record.DmaWidth = config->DmaWidth;
  record.DmaSpeed = config->DmaSpeed;
  record.AlignmentMask = config->AlignmentMask;
  record.NumberOfAccessRanges = config->NumberOfAccessRanges;
  record.NumberOfBuses = config->NumberOfBuses;
  std::memcpy(record.InitiatorBusId, config->InitiatorBusId, sizeof record.InitiatorBusId);
  // The BOOLEAN flags from ScatterGather onward move as one block of sizeof record.flags bytes.
  std::memcpy(record.flags, &config->ScatterGather, sizeof record.flags);
  record.MaximumNumberOfTargets = config->MaximumNumberOfTargets;
  record.SlotNumber = config->SlotNumber;
  write(kConfig, &record, sizeof record);
  // Again goes in widened to a dword; only its low byte is read back.
  write32(kAgain, *again);

  const auto guest_context = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(context));
  // The third argument is always passed as 0.
  const std::uint32_t answer =
      call(registered_.HwFindAdapter, {guest_extension(extension), guest_context, 0, guest_arguments, kConfig, kAgain});

  read(kConfig, &record, sizeof record);
  config->SystemIoBusNumber = record.SystemIoBusNumber;
  config->AdapterInterfaceType = static_cast<INTERFACE_TYPE>(record.AdapterInterfaceType);
  config->BusInterruptLevel = record.BusInterruptLevel;
  config->BusInterruptVector = record.BusInterruptVector;
  config->InterruptMode = static_cast<KINTERRUPT_MODE>(record.InterruptMode);
  config->MaximumTransferLength = record.MaximumTransferLength;
  config->NumberOfPhysicalBreaks = record.NumberOfPhysicalBreaks;
  config->DmaChannel = record.DmaChannel;
  config->DmaPort = record.DmaPort;
  config->DmaWidth = static_cast<DMA_WIDTH>(record.DmaWidth);
  config->DmaSpeed = static_cast<DMA_SPEED>(record.DmaSpeed);
  config->AlignmentMask = record.AlignmentMask;
  config->NumberOfAccessRanges = record.NumberOfAccessRanges;
  config->NumberOfBuses = record.NumberOfBuses;
  std::memcpy(config->InitiatorBusId, record.InitiatorBusId, sizeof record.InitiatorBusId);
  std::memcpy(&config->ScatterGather, record.flags, sizeof record.flags);
  config->MaximumNumberOfTargets = record.MaximumNumberOfTargets;
  config->SlotNumber = record.SlotNumber;
  *again = static_cast<BOOLEAN>(read32(kAgain) & 0xFF);
  if (arguments != nullptr) read(kSettings, arguments, argument_bytes);
  return answer;
}

// All guest registers are saved and restored, so a nested call leaves the interrupted run exactly
// where it stopped.
std::uint32_t BinaryDriver::Engine::call(std::uint32_t address, std::initializer_list<std::uint32_t> arguments) {
  const Registers saved = save_registers();
  // An outermost call starts 16 bytes below the stack top; a nested one leaves a 256-byte gap
  // below the interrupted ESP so the outer frame survives.
  std::uint32_t esp = depth_ == 0 ? kStackBottom + kStackBytes - 16 : reg(UC_X86_REG_ESP) - kNestedStackGap;
  // Frame from low to high address: the return address kReturnAddress, then the arguments in
  // order.
  std::vector<std::uint32_t> frame{kReturnAddress};
  frame.insert(frame.end(), arguments.begin(), arguments.end());
  esp -= static_cast<std::uint32_t>(4 * frame.size());
  write(esp, frame.data(), 4 * frame.size());
  set_reg(UC_X86_REG_ESP, esp);
  set_reg(UC_X86_REG_EBP, 0);
  set_reg(UC_X86_REG_EIP, address);
  // IF follows the bus's interrupt flag, so a routine entered with interrupts off sees them off.
  set_reg(UC_X86_REG_EFLAGS, kReservedFlag | (bus_.interrupts_enabled() ? kInterruptFlag : 0));
  // The virtual-time budget counts from the outermost call only.
  if (depth_ == 0) call_started_ = bus_.clock().now();
  ++depth_;
  ++guest_calls_;
  // Mappings whose request is gone or whose buffer changed are dropped before live host SRBs are
  // copied into the guest.
  forget_stale_mappings();
  srbs_to_guest();
  try {
    run_until_return();
  } catch (...) {
    // depth_ is restored on an exception, so the engine can still be called after a CpuFault.
    --depth_;
    throw;
  }
  --depth_;
  // After the run, guest SRB changes go back to the host and the guest's IF becomes the bus flag,
  // before the registers are restored.
  srbs_to_host();
  bridge_interrupt_flag_to_bus();
  const std::uint32_t result = reg(UC_X86_REG_EAX);
  restore_registers(saved);
  return result;
}

// Loops until EIP reaches the exit address; each stop is examined for a stored model error, a
// hook's fault, the watchdog and a pending ScsiPortInitialize, in that order.
void BinaryDriver::Engine::run_until_return() {
  for (;;) {
    const std::uint32_t eip = reg(UC_X86_REG_EIP);
    note_progress();
    running_ = true;
    // Starts at the current EIP; the exit list from install_hooks ends the run, so no end address
    // or count is given.
    const uc_err error = api_.emu_start(uc_, eip, 0, 0, 0);
    running_ = false;
    // An exception a device model threw inside a port hook is rethrown here, outside the emulator.
    if (model_error_) std::rethrow_exception(std::exchange(model_error_, nullptr));
    if (!fault_.empty()) fail(std::exchange(fault_, {}));
    const std::uint32_t at = reg(UC_X86_REG_EIP);
    // The watchdog's stop shows up here; exchange clears it for the next run.
    if (spinning_.exchange(false)) {
      fail("the driver ran on for " + std::to_string(limits_.host_milliseconds_without_progress) +
           " ms of host time without touching a port or calling the port layer (endless loop near EIP " + hex(at) + ")");
    }
    // A ScsiPortInitialize stop is served here, outside emu_start, because serving it runs the
    // driver again through call; the loop then resumes at the thunk's RET.
    if (pending_import_) {
      const std::size_t import = *std::exchange(pending_import_, std::nullopt);
      call_out(import);
      continue;
    }
    // EIP at kReturnAddress is the normal end of a call.
    if (at == kReturnAddress) return;
    // Memory errors are reported with the address and direction recorded by on_unmapped.
    if (error == UC_ERR_READ_UNMAPPED || error == UC_ERR_WRITE_UNMAPPED || error == UC_ERR_FETCH_UNMAPPED ||
        error == UC_ERR_READ_PROT || error == UC_ERR_WRITE_PROT || error == UC_ERR_FETCH_PROT) {
      const char* kind = error == UC_ERR_FETCH_UNMAPPED || error == UC_ERR_FETCH_PROT ? "jumped to"
                         : unmapped_write_                                            ? "wrote to"
                                                                                      : "read from";
      fail(std::string("the driver ") + kind + " address " + hex(static_cast<std::uint32_t>(unmapped_address_)) +
           ", where nothing is mapped (EIP " + hex(at) + ")");
    }
    if (error != UC_ERR_OK) fail(std::string("the emulated CPU stopped: ") + api_.strerror(error) + " at EIP " + hex(at));
    // The emulator stopped with no error, before the return address, and no hook recorded a
    // reason.
    fail("the emulated CPU stopped at EIP " + hex(at) + " before the driver returned");
  }
}

void BinaryDriver::Engine::fail(const std::string& what) {
  // A message that already has the prefix is not prefixed twice.
  if (what.starts_with(kFaultPrefix)) throw CpuFault(what);
  throw CpuFault(kFaultPrefix + what);
}

// At a call out the driver's stack holds the return address and then the
// arguments; the thunk's RET that follows pops them as the function would.
void BinaryDriver::Engine::call_out(std::size_t import) {
  const std::uint32_t esp = reg(UC_X86_REG_ESP);
  srbs_to_host();
  bridge_interrupt_flag_to_bus();
  std::uint32_t edx = 0;
  // Host SRBs are refreshed before the service and guest SRBs after it, since the port layer may
  // read or change requests; EAX and EDX carry the result.
  const std::uint32_t eax = serve(imports_[import], esp + 4, edx);
  forget_stale_mappings();
  srbs_to_guest();
  set_reg(UC_X86_REG_EAX, eax);
  set_reg(UC_X86_REG_EDX, edx);
}

std::uint32_t BinaryDriver::Engine::serve(Service service, std::uint32_t args, std::uint32_t& edx) {
  // Argument i is the dword at args + 4 * i on the guest stack.
  auto arg = [&](unsigned i) { return read32(args + 4 * i); };
  switch (service) {
    case Service::initialize: {
      const std::uint32_t record = arg(2);
      // The DriverEntry pointers the driver passes on are turned back into the host loader values;
      // any other value passes through as a number.
      PVOID first = arg(0) == kLoaderValues ? host_loader_values_[0] : reinterpret_cast<PVOID>(std::uintptr_t{arg(0)});
      PVOID second = arg(1) == kLoaderValues + 4 ? host_loader_values_[1] : reinterpret_cast<PVOID>(std::uintptr_t{arg(1)});
      PVOID context = reinterpret_cast<PVOID>(std::uintptr_t{arg(3)});
      // A null initialization record reaches the layer as nullptr, and registered_ is left
      // unchanged.
      if (record == 0) return layer_.initialize(first, second, nullptr, context);
      // registered_ keeps the guest routine addresses that run_initialize, run_start_io,
      // run_find_adapter and run_reset_bus call later.
      read(record, &registered_, sizeof registered_);
      HW_INITIALIZATION_DATA data{};
      data.HwInitializationDataSize = registered_.HwInitializationDataSize;
      data.AdapterInterfaceType = static_cast<INTERFACE_TYPE>(registered_.AdapterInterfaceType);
      // Each guest routine present is replaced by the host_calls function that runs it; absent
      // ones stay null.
      data.HwInitialize = registered_.HwInitialize ? &host_calls::initialize : nullptr;
      data.HwStartIo = registered_.HwStartIo ? &host_calls::start_io : nullptr;
      data.HwFindAdapter = registered_.HwFindAdapter ? &host_calls::find_adapter : nullptr;
      data.HwResetBus = registered_.HwResetBus ? &host_calls::reset_bus : nullptr;
      data.DeviceExtensionSize = registered_.DeviceExtensionSize;
      data.SpecificLuExtensionSize = registered_.SpecificLuExtensionSize;
      data.SrbExtensionSize = registered_.SrbExtensionSize;
      data.NumberOfAccessRanges = registered_.NumberOfAccessRanges;
      data.MapBuffers = registered_.MapBuffers;
      data.NeedPhysicalAddresses = registered_.NeedPhysicalAddresses;
      data.TaggedQueuing = registered_.TaggedQueuing;
      data.AutoRequestSense = registered_.AutoRequestSense;
      data.MultipleRequestPerLu = registered_.MultipleRequestPerLu;
      data.ReceiveEvent = registered_.ReceiveEvent;
      data.VendorIdLength = registered_.VendorIdLength;
      data.DeviceIdLength = registered_.DeviceIdLength;
      return layer_.initialize(first, second, &data, context);
    }
    case Service::notification: {
      const auto type = static_cast<SCSI_NOTIFICATION_TYPE>(arg(0));
      PVOID extension = host_extension(arg(1));
      switch (type) {
        case RequestComplete: layer_.notify_complete(extension, host_srb(arg(2))); break;
        case NextRequest: layer_.notify_next_request(extension); break;
        // The timer routine is a guest address, handed to the layer as a host trampoline.
        case RequestTimerCall: layer_.notify_timer(extension, timer_trampoline(arg(2)), arg(3)); break;
        default: layer_.unexpected_notification(type); break;
      }
      return 0;
    }
    case Service::complete_request:
      layer_.complete_all(host_extension(arg(0)), static_cast<UCHAR>(arg(1)), static_cast<UCHAR>(arg(2)),
                          static_cast<UCHAR>(arg(3)), static_cast<UCHAR>(arg(4)));
      return 0;
    case Service::stall:
      layer_.stall(arg(0));
      return 0;
    case Service::physical_address: {
      ULONG length = 0;
      const SCSI_PHYSICAL_ADDRESS address =
          layer_.physical_address(host_extension(arg(0)), host_srb(arg(1)), host_pointer(arg(2)), &length);
      // The length is written back only when the driver passed a pointer for it.
      if (arg(3) != 0) write32(arg(3), length);
      // The 64-bit physical address is returned in EDX:EAX, as 32-bit x86 returns an 8-byte value.
      edx = static_cast<std::uint32_t>(address.HighPart);
      return address.LowPart;
    }
  }
  return 0;
}

// Reuses the trampoline already bound to this routine, else takes the first free one; bindings are
// never released, so at most 8 distinct routines over the engine's life.
PHW_TIMER BinaryDriver::Engine::timer_trampoline(std::uint32_t routine) {
  if (routine == 0) return nullptr;
  for (std::size_t i = 0; i < timers_.size(); ++i) {
    if (timers_[i] == routine || timers_[i] == 0) {
      timers_[i] = routine;
      return host_calls::kTimers[i];
    }
  }
  fail("the driver armed timer calls to more than " + std::to_string(kTimerTrampolines) + " different routines");
}

// ---------------------------------------------------------------------------
// Hooks
// ---------------------------------------------------------------------------

void BinaryDriver::Engine::note_progress() { progress_.fetch_add(1, std::memory_order_relaxed); }

void BinaryDriver::Engine::stop_with(const std::string& what) {
  // The first reason recorded in a run is kept; later stops in the same run leave it.
  if (fault_.empty()) fault_ = what;
  api_.emu_stop(uc_);
}

void BinaryDriver::Engine::bridge_interrupt_flag_to_bus() {
  bus_.set_interrupts_enabled((reg(UC_X86_REG_EFLAGS) & kInterruptFlag) != 0);
}

// Every port access counts as progress; the guest's IF goes to the bus first, so the access is
// recorded with it, then the per-call virtual-time budget is checked.
std::uint32_t BinaryDriver::Engine::on_in(uc_engine*, std::uint32_t port, int size, void* self) {
  auto& e = *static_cast<Engine*>(self);
  e.note_progress();
  try {
    e.bridge_interrupt_flag_to_bus();
    const std::uint32_t value = e.bus_.read(static_cast<std::uint16_t>(port), static_cast<unsigned>(size));
    // Going over the per-call virtual time stops the run after this access; the value read still
    // goes to the guest.
    if (e.bus_.clock().now() - e.call_started_ > e.limits_.virtual_time_per_call) {
      e.stop_with("one call into the driver ran for more than " +
                  std::to_string(e.limits_.virtual_time_per_call / kSecond) + " s of virtual time (endless loop?)");
    }
    return value;
  } catch (...) {
    e.model_error_ = std::current_exception();
    e.api_.emu_stop(e.uc_);
    return 0xFFFFFFFF;
  }
}

void BinaryDriver::Engine::on_out(uc_engine*, std::uint32_t port, int size, std::uint32_t value, void* self) {
  auto& e = *static_cast<Engine*>(self);
  e.note_progress();
  try {
    e.bridge_interrupt_flag_to_bus();
    e.bus_.write(static_cast<std::uint16_t>(port), static_cast<unsigned>(size), value);
    if (e.bus_.clock().now() - e.call_started_ > e.limits_.virtual_time_per_call) {
      e.stop_with("one call into the driver ran for more than " +
                  std::to_string(e.limits_.virtual_time_per_call / kSecond) + " s of virtual time (endless loop?)");
    }
  } catch (...) {
    e.model_error_ = std::current_exception();
    e.api_.emu_stop(e.uc_);
  }
}

void BinaryDriver::Engine::on_interrupt(uc_engine*, std::uint32_t number, void* self) {
  auto& e = *static_cast<Engine*>(self);
  e.note_progress();
  // After INT n, EIP points past it, so the 2-byte INT instruction starts kIntBytes back.
  const std::uint32_t eip = e.reg(UC_X86_REG_EIP);  // the instruction after INT n
  const std::uint32_t thunk = eip - kIntBytes;
  // It is a call out only when INT 2Eh sits at the start of a bound thunk slot; any other INT 2Eh
  // is handled as an exception below.
  const bool call_out = number == kCallOutInterrupt && thunk >= kThunkPage && thunk < kReturnAddress &&
                        (thunk - kThunkPage) % kThunkStride == 0 && (thunk - kThunkPage) / kThunkStride < e.imports_.size();
  try {
    if (call_out) {
      const std::size_t import = (thunk - kThunkPage) / kThunkStride;
      if (e.imports_[import] == Service::initialize) {
        // Registration runs the driver again (HwFindAdapter, HwInitialize):
        // served between runs, never from inside one.
        e.pending_import_ = import;
        e.api_.emu_stop(e.uc_);
      } else {
        // Other services run inside the hook, and the emulator then executes the thunk's RET.
        e.call_out(import);
      }
      return;
    }
    if (number != kVmmInterrupt) {
      e.stop_with("processor exception or interrupt " + std::to_string(number) + " near EIP " + hex(eip));
      return;
    }
    // The VMM service id is the dword inline after INT 20h; execution resumes past it.
    const std::uint32_t service = e.read32(eip);
    if (service != kMapPhysToLinearService) {
      e.stop_with("the driver called VMM service " + hex(service) + ", which the simulated PC does not offer");
      return;
    }
    e.set_reg(UC_X86_REG_EIP, eip + 4);
    e.map_phys_to_linear();
  } catch (const CpuFault& fault) {
    e.stop_with(fault.what());
  } catch (...) {
    e.model_error_ = std::current_exception();
    e.api_.emu_stop(e.uc_);
  }
}

void BinaryDriver::Engine::map_phys_to_linear() {
  // The three arguments are read from the guest stack at ESP, ESP+4 and ESP+8; the linear address
  // is translated through the request mappings, or FFFFFFFFh when it lies in none.
  const std::uint32_t esp = reg(UC_X86_REG_ESP);
  srbs_to_host();
  void* linear = layer_.map_phys_to_linear(read32(esp), read32(esp + 4), read32(esp + 8));
  set_reg(UC_X86_REG_EAX, linear != nullptr ? guest_pointer(linear) : kNotMapped);
}

bool BinaryDriver::Engine::on_unmapped(uc_engine*, uc_mem_type type, std::uint64_t address, int, std::int64_t,
                                       void* self) {
  auto& e = *static_cast<Engine*>(self);
  e.unmapped_address_ = address;
  e.unmapped_write_ = type == UC_MEM_WRITE_UNMAPPED || type == UC_MEM_WRITE_PROT;
  // Returning false lets the emulator stop with the memory error, which run_until_return reports
  // with this address.
  return false;
}

// Wakes every 100 ms; when the progress counter has not moved for longer than the limit while a
// run is active, it sets spinning_ and stops the emulator; time between runs never counts.
void BinaryDriver::Engine::watch() {
  std::unique_lock lock(watch_mutex_);
  std::uint64_t seen = progress_;
  auto last_change = std::chrono::steady_clock::now();
  const auto limit = std::chrono::milliseconds(limits_.host_milliseconds_without_progress);
  while (!watch_wake_.wait_for(lock, std::chrono::milliseconds(100), [this] { return watch_stop_; })) {
    const std::uint64_t now_seen = progress_;
    const auto now = std::chrono::steady_clock::now();
    if (now_seen != seen || !running_) {
      seen = now_seen;
      last_change = now;
    } else if (now - last_change > limit) {
      spinning_ = true;
      api_.emu_stop(uc_);
      // Reset, so a stop that goes unnoticed is retried only after another full limit.
      last_change = now;
    }
  }
}

// ---------------------------------------------------------------------------
// Records and buffers
// ---------------------------------------------------------------------------

std::uint32_t BinaryDriver::Engine::allocate_region(std::uint32_t bytes) {
  // Next-fit search from the cursor, jumping past each overlapping mapping; at the arena's end one
  // more pass starts from its beginning, then the search fails.
  for (int pass = 0; pass < 2; ++pass) {
    std::uint32_t at = arena_cursor_;
    for (;;) {
      if (std::uint64_t{at} + bytes > kBufferArenaEnd) break;
      const auto clash = std::find_if(mappings_.begin(), mappings_.end(), [&](const Mapping& m) {
        // Half-open overlap test of [at, at + bytes) against [guest_region, guest_region +
        // m.bytes).
        return m.guest_region < at + bytes && at < m.guest_region + m.bytes;
      });
      if (clash == mappings_.end()) {
        arena_cursor_ = at + bytes;
        return at;
      }
      at = clash->guest_region + clash->bytes;
    }
    arena_cursor_ = kBufferArena;
  }
  fail("the emulated address space has no room for another request's buffer");
}

// Reuses a mapping for the same SRB, buffer and length; otherwise unmaps that SRB's old mappings
// and maps anew.
BinaryDriver::Engine::Mapping& BinaryDriver::Engine::mapping_for(const SCSI_REQUEST_BLOCK* srb) {
  for (Mapping& m : mappings_) {
    if (m.host_srb == srb && m.data == srb->DataBuffer && m.length == srb->DataTransferLength) return m;
  }
  for (Mapping& m : mappings_) {
    if (m.host_srb == srb) unmap(m);
  }
  std::erase_if(mappings_, [](const Mapping& m) { return m.host_srb == nullptr; });

  Mapping m;
  m.host_srb = srb;
  m.data = srb->DataBuffer;
  m.length = srb->DataTransferLength;
  // The port layer's request memory: a guard page, the data pages, a guard page.
  const auto data = reinterpret_cast<std::uintptr_t>(srb->DataBuffer);
  // For DataBuffer 0x12345678 of length 0x100: first_page 0x12345000, end 0x12345778, last_page
  // 0x12346000, so host_region is 0x12344000 and bytes is 0x1000 + 0x2000 = 0x3000.
  const std::uintptr_t first_page = data / kPage * kPage;
  // A zero-length buffer still maps one data page, since end is at least first_page + 1.
  const std::uintptr_t end = std::max(data + m.length, first_page + 1);
  const std::uintptr_t last_page = (end + kPage - 1) / kPage * kPage;
  // The host pages before and after the data are mapped too, so the data appears one page into the
  // guest region at its own page offset.
  m.host_region = reinterpret_cast<std::uint8_t*>(first_page - kPage);
  m.bytes = static_cast<std::uint32_t>(last_page - first_page + 2 * kPage);
  m.guest_region = allocate_region(m.bytes);
  if (api_.mem_map_ptr(uc_, m.guest_region, m.bytes, UC_PROT_READ | UC_PROT_WRITE, m.host_region) != UC_ERR_OK) {
    fail("cannot map a request's buffer into the emulated address space");
  }
  const auto slot = std::find(srb_slot_used_.begin(), srb_slot_used_.end(), false);
  if (slot == srb_slot_used_.end()) fail("too many request blocks at once for the emulated record area");
  *slot = true;
  // The guest SRB address is the slot's place in kSrbPool.
  m.guest_srb = kSrbPool + static_cast<std::uint32_t>(slot - srb_slot_used_.begin()) * sizeof(guest::Srb);
  mappings_.push_back(m);
  // The reference stays valid only until mappings_ next grows or is erased from.
  Mapping& added = mappings_.back();
  return added;
}

void BinaryDriver::Engine::unmap(Mapping& mapping) {
  api_.mem_unmap(uc_, mapping.guest_region, mapping.bytes);
  // Frees the guest SRB slot; a null host_srb marks the entry for removal by the following
  // erase_if.
  srb_slot_used_[(mapping.guest_srb - kSrbPool) / sizeof(guest::Srb)] = false;
  mapping.host_srb = nullptr;
}

void BinaryDriver::Engine::forget_stale_mappings() {
  for (Mapping& m : mappings_) {
    // Stale when the layer no longer holds the request, or its buffer or length changed since it
    // was mapped.
    if (!layer_.holds(m.host_srb) || m.host_srb->DataBuffer != m.data || m.host_srb->DataTransferLength != m.length) {
      unmap(m);
    }
  }
  std::erase_if(mappings_, [](const Mapping& m) { return m.host_srb == nullptr; });
}

SCSI_REQUEST_BLOCK* BinaryDriver::Engine::host_srb(std::uint32_t guest) const {
  for (const Mapping& m : mappings_) {
    if (m.guest_srb == guest) return const_cast<SCSI_REQUEST_BLOCK*>(m.host_srb);
  }
  // Not a request block the port layer handed out: the verifier says so.
  return reinterpret_cast<SCSI_REQUEST_BLOCK*>(std::uintptr_t{guest});
}

// Guest addresses inside a mapped request region become host addresses; any other value passes
// through unchanged as a number.
PVOID BinaryDriver::Engine::host_pointer(std::uint32_t guest) const {
  for (const Mapping& m : mappings_) {
    if (guest >= m.guest_region && guest - m.guest_region < m.bytes) return m.host_region + (guest - m.guest_region);
  }
  return reinterpret_cast<PVOID>(std::uintptr_t{guest});
}

// A host pointer outside every request mapping becomes FFFFFFFFh.
std::uint32_t BinaryDriver::Engine::guest_pointer(const void* host) const {
  const auto* byte = static_cast<const std::uint8_t*>(host);
  for (const Mapping& m : mappings_) {
    if (byte >= m.host_region && byte < m.host_region + m.bytes) {
      return m.guest_region + static_cast<std::uint32_t>(byte - m.host_region);
    }
  }
  return kNotMapped;
}

// Only requests still in the driver's hands are copied: a finished one's
// record belongs to the port layer again.
void BinaryDriver::Engine::srbs_to_guest() {
  for (const Mapping& m : mappings_) {
    if (layer_.completed(m.host_srb)) continue;
    const SCSI_REQUEST_BLOCK& h = *m.host_srb;
    guest::Srb g{};
    read(m.guest_srb, &g, sizeof g);  // keeps the pointer fields the driver may have set
    g.Length = sizeof g;
    g.Function = h.Function;
    g.SrbStatus = h.SrbStatus;
    g.ScsiStatus = h.ScsiStatus;
    g.PathId = h.PathId;
    g.TargetId = h.TargetId;
    g.Lun = h.Lun;
    g.QueueTag = h.QueueTag;
    g.QueueAction = h.QueueAction;
    g.CdbLength = h.CdbLength;
    g.SenseInfoBufferLength = h.SenseInfoBufferLength;
    g.SrbFlags = h.SrbFlags;
    g.DataTransferLength = h.DataTransferLength;
    g.TimeOutValue = h.TimeOutValue;
    // The buffer pointer is translated to its guest mirror; srbs_to_host never copies it back.
    g.DataBuffer = guest_pointer(h.DataBuffer);
    g.QueueSortKey = h.QueueSortKey;
    std::memcpy(g.Cdb, h.Cdb, sizeof g.Cdb);
    write(m.guest_srb, &g, sizeof g);
  }
}

void BinaryDriver::Engine::srbs_to_host() {
  for (const Mapping& m : mappings_) {
    // A request completed during the call is skipped: its host record is no longer the driver's to
    // change.
    if (layer_.completed(m.host_srb)) continue;
    auto& h = const_cast<SCSI_REQUEST_BLOCK&>(*m.host_srb);
    guest::Srb g{};
    read(m.guest_srb, &g, sizeof g);
    h.Function = g.Function;
    h.SrbStatus = g.SrbStatus;
    h.ScsiStatus = g.ScsiStatus;
    h.PathId = g.PathId;
    h.TargetId = g.TargetId;
    h.Lun = g.Lun;
    h.QueueTag = g.QueueTag;
    h.QueueAction = g.QueueAction;
    h.CdbLength = g.CdbLength;
    h.SenseInfoBufferLength = g.SenseInfoBufferLength;
    h.SrbFlags = g.SrbFlags;
    h.DataTransferLength = g.DataTransferLength;
    h.TimeOutValue = g.TimeOutValue;
    h.QueueSortKey = g.QueueSortKey;
    std::memcpy(h.Cdb, g.Cdb, sizeof g.Cdb);
  }
}

std::vector<std::uint8_t> BinaryDriver::Engine::read_variable(std::string_view symbol, std::size_t size) {
  const auto rva = image_.symbol_rva(symbol);
  // An unknown symbol, or a range past the image, gives an empty vector.
  if (!rva || std::uint64_t{*rva} + size > align_up(image_.size_of_image)) return {};
  std::vector<std::uint8_t> bytes(size);
  read(kLoadBase + *rva, bytes.data(), size);
  return bytes;
}

// ---------------------------------------------------------------------------
// Registers and memory
// ---------------------------------------------------------------------------

namespace {
// Everything a nested call can change in the interrupted run: the general registers, EIP and
// EFLAGS.
constexpr std::array<int, 10> kSavedRegisters{UC_X86_REG_EAX, UC_X86_REG_EBX, UC_X86_REG_ECX, UC_X86_REG_EDX,
                                              UC_X86_REG_ESI, UC_X86_REG_EDI, UC_X86_REG_EBP, UC_X86_REG_ESP,
                                              UC_X86_REG_EIP, UC_X86_REG_EFLAGS};
}

BinaryDriver::Engine::Registers BinaryDriver::Engine::save_registers() {
  Registers saved;
  for (std::size_t i = 0; i < kSavedRegisters.size(); ++i) saved.values[i] = reg(kSavedRegisters[i]);
  return saved;
}

void BinaryDriver::Engine::restore_registers(const Registers& saved) {
  for (std::size_t i = 0; i < kSavedRegisters.size(); ++i) set_reg(kSavedRegisters[i], saved.values[i]);
}

std::uint32_t BinaryDriver::Engine::reg(int id) {
  std::uint32_t value = 0;
  api_.reg_read(uc_, id, &value);
  return value;
}

void BinaryDriver::Engine::set_reg(int id, std::uint32_t value) { api_.reg_write(uc_, id, &value); }

std::uint32_t BinaryDriver::Engine::read32(std::uint32_t address) {
  std::uint32_t value;
  read(address, &value, 4);
  return value;
}

void BinaryDriver::Engine::write32(std::uint32_t address, std::uint32_t value) { write(address, &value, 4); }

void BinaryDriver::Engine::read(std::uint32_t address, void* out, std::size_t bytes) {
  // Host memory is used when the range lies in a known area; other addresses go through the
  // emulator, and an unmapped one throws.
  if (const std::uint8_t* host = host_bytes(address, bytes)) {
    std::memcpy(out, host, bytes);
    return;
  }
  if (api_.mem_read(uc_, address, out, bytes) != UC_ERR_OK) {
    throw CpuFault("ksparide.mpd: the port layer was handed address " + hex(address) + ", where nothing is mapped");
  }
}

void BinaryDriver::Engine::write(std::uint32_t address, const void* in, std::size_t bytes) {
  // Straight into host memory: only data lives where the port layer writes
  // (import slots are written before any code has run).
  if (std::uint8_t* host = host_bytes(address, bytes)) {
    std::memcpy(host, in, bytes);
    return;
  }
  if (api_.mem_write(uc_, address, in, bytes) != UC_ERR_OK) {
    throw CpuFault("ksparide.mpd: the port layer was handed address " + hex(address) + ", where nothing is mapped");
  }
}

// ---------------------------------------------------------------------------

BinaryDriver::BinaryDriver(const std::filesystem::path& image_file, PortLayer& layer, IoBus& bus,
                           BinaryDriverLimits limits)
    : engine_(std::make_unique<Engine>(image_file, layer, bus, limits)) {}

BinaryDriver::~BinaryDriver() = default;

// Every BinaryDriver returns the same entry function, which reaches whichever engine is current.
DriverEntryRoutine BinaryDriver::entry() { return &entry_thunk; }

std::vector<std::uint8_t> BinaryDriver::read_variable(std::string_view symbol, std::size_t size) {
  return engine_->read_variable(symbol, size);
}

std::uint32_t BinaryDriver::load_base() const { return engine_->base(); }
std::uint64_t BinaryDriver::guest_calls() const { return engine_->guest_calls(); }

}  // namespace sim
