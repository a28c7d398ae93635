// The shipped ksparide.mpd on the emulated CPU against the natively compiled
// driver: the same machine and the same requests must give the same port
// accesses at the same virtual times, the same identity block, the same disc
// image and the same timer calls. Faulty images end with a clear error.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "sim/cpu/binary_driver.h"
#include "sim/machine/boot.h"
#include "sim/machine/rip.h"
#include "sim/machine/sample_disc.h"
#include "sim/machine/scsi_requests.h"

namespace {

namespace fs = std::filesystem;

// native runs the compiled-in driver; binary loads the KS_MPD_FILE image onto the emulated CPU.
enum class Backend { native, binary };

// A machine with the chosen driver, its verifier failing the test, and every
// port access recorded. One rig at a time: the driver's calls reach the port
// layer constructed last.
struct Rig {
  Rig(const sim::MachineConfig& config, Backend backend) : machine(std::make_unique<sim::Machine>(config)) {
    // The driver is swapped in before any hook is set or boot runs.
    if (backend == Backend::binary) machine->use_binary_driver(KS_MPD_FILE);
    // Each verifier breach becomes a non-fatal failure, so the test keeps going and reports every
    // breach.
    machine->port_layer.set_breach_hook([](const std::string& text) { ADD_FAILURE() << "verifier: " << text; });
    // Timer calls are recorded so TimerDrivenReadArmsTheSameTimerCalls can compare them across
    // backends.
    machine->port_layer.record_timer_calls(true);
    machine->bus.set_recorder(&recorder);
  }
  sim::BootReport boot() { return sim::boot_driver(*machine); }

  std::unique_ptr<sim::Machine> machine;
  sim::AccessRecorder recorder;
};

// Virtual time and the interrupt flag count too, so a timing drift is a difference even when port
// and value agree.
bool same_access(const sim::Access& a, const sim::Access& b) {
  return a.time == b.time && a.value == b.value && a.port == b.port && a.width == b.width && a.write == b.write &&
         a.interrupts_enabled == b.interrupts_enabled;
}

// The first difference of two traces, in words, or empty when they agree.
std::string first_difference(const std::vector<sim::Access>& native, const std::vector<sim::Access>& binary) {
  // The shared prefix is compared first so the earliest mismatch is reported. Example: 120 native
  // and 118 identical binary accesses yield "native made 120 accesses, binary 118".
  const std::size_t common = std::min(native.size(), binary.size());
  for (std::size_t i = 0; i < common; ++i) {
    if (!same_access(native[i], binary[i])) {
      return "access " + std::to_string(i) + ": native " + sim::format_access(native[i]) + " at " +
             std::to_string(native[i].time) + " ns (IF " + std::to_string(native[i].interrupts_enabled) +
             "), binary " + sim::format_access(binary[i]) + " at " + std::to_string(binary[i].time) + " ns (IF " +
             std::to_string(binary[i].interrupts_enabled) + ")";
    }
  }
  if (native.size() != binary.size()) {
    return "native made " + std::to_string(native.size()) + " accesses, binary " + std::to_string(binary.size());
  }
  // Empty means agreement; comparing against "" makes gtest print the difference text on failure.
  return {};
}

// --- Discovery ----------------------------------------------------------------

struct MachineCase {
  const char* kind;
  // Lengthens the adapter's settle time to kSlowAdapterSettle.
  bool slow_adapter = false;
  // Removes the adapter port from the machine's configuration.
  bool no_adapter = false;
  // Gives gtest readable parameter text in failure output.
  friend void PrintTo(const MachineCase& c, std::ostream* os) {
    *os << c.kind << (c.slow_adapter ? ", slow adapter" : "") << (c.no_adapter ? ", no adapter" : "");
  }
};

struct Discovery {
  sim::BootReport report;
  std::vector<sim::Access> trace;
  std::string settings;  // as HwFindAdapter left the text
};

// Each call builds its own Rig, so the two backends never share machine state; the results are
// copied out before the rig is destroyed.
Discovery discover(const sim::MachineConfig& config, Backend backend) {
  Rig rig(config, backend);
  Discovery d;
  d.report = rig.boot();
  d.trace = rig.recorder.accesses();
  d.settings = rig.machine->port_layer.settings_after_find();
  return d;
}

class DiscoveryOnBothBackends : public ::testing::TestWithParam<MachineCase> {};

TEST_P(DiscoveryOnBothBackends, TraceAndIdentityBlockAreIdentical) {
  sim::MachineConfig config = *sim::builtin_machine(GetParam().kind);
  if (GetParam().slow_adapter) config.adapter_settle_ns = sim::kSlowAdapterSettle;
  if (GetParam().no_adapter) config.adapter_port.reset();
  const Discovery native = discover(config, Backend::native);
  const Discovery binary = discover(config, Backend::binary);
  EXPECT_EQ(first_difference(native.trace, binary.trace), "");
  // Keeps two empty or trivially short traces from passing as identical.
  EXPECT_GT(binary.trace.size(), 100u);
  EXPECT_EQ(binary.report.identity, native.report.identity);
  EXPECT_EQ(binary.report.entry_status, native.report.entry_status);
  EXPECT_EQ(binary.report.transfer_mode, native.report.transfer_mode);
  EXPECT_EQ(binary.report.timing_word, native.report.timing_word);
  EXPECT_EQ(binary.report.virtual_time, native.report.virtual_time);
  EXPECT_EQ(binary.settings, native.settings);
}

// "spp" runs with the slow adapter and "ps2" without an adapter, as set by the second and third
// fields.
INSTANTIATE_TEST_SUITE_P(MachineKinds, DiscoveryOnBothBackends,
                         ::testing::Values(MachineCase{"default"}, MachineCase{"spp", true}, MachineCase{"epp"},
                                           MachineCase{"smc"}, MachineCase{"compaq"}, MachineCase{"ps2", false, true}),
                         [](const auto& info) {
                           // Produces names such as "spp_slow" and "ps2_no_adapter".
                           return std::string(info.param.kind) + (info.param.slow_adapter ? "_slow" : "") +
                                  (info.param.no_adapter ? "_no_adapter" : "");
                         });

TEST(DiscoveryOnBothBackends, SettingsTextReachesTheImage) {
  sim::MachineConfig config = *sim::builtin_machine("epp");
  // Non-default settings text, so HwFindAdapter's handling of it is compared across backends.
  config.settings = "EPP SFS";
  const Discovery native = discover(config, Backend::native);
  const Discovery binary = discover(config, Backend::binary);
  EXPECT_EQ(binary.report.identity, native.report.identity);
  EXPECT_EQ(first_difference(native.trace, binary.trace), "");
  EXPECT_EQ(binary.settings, native.settings);
}

// --- Requests -----------------------------------------------------------------

class BinaryDriverRequests : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The process id keeps concurrent test runs from sharing a directory; the path lives on the
    // heap for the whole suite and is freed in TearDownTestSuite.
    dir_ = new fs::path(fs::temp_directory_path() / ("kssim-binary-test-" + std::to_string(::getpid())));
    fs::create_directories(*dir_);
    sim::SampleDiscLayout layout;
    layout.volume_id = "BINARY_TEST";
    layout.readme = "A disc for the binary driver tests.\r\n";
    // The file size is not a multiple of 2048, so the file's last sector is only partly filled.
    layout.files = {{"A.BIN", 200 * 1024 + 5, 21}};
    sim::make_sample_disc(disc(), layout);
  }
  static void TearDownTestSuite() {
    fs::remove_all(*dir_);
    delete dir_;
    dir_ = nullptr;
  }
  static fs::path disc() { return *dir_ / "disc.iso"; }
  static sim::MachineConfig machine_with_disc(const char* kind) {
    sim::MachineConfig config = *sim::builtin_machine(kind);
    // Every machine in this suite reads the ISO image made in SetUpTestSuite.
    config.drive->medium = {sim::CdMediumConfig::Kind::iso, disc()};
    return config;
  }

 private:
  static fs::path* dir_;
};
fs::path* BinaryDriverRequests::dir_ = nullptr;

TEST_F(BinaryDriverRequests, RipIsBitExactAndTakesTheSameVirtualTime) {
  for (const char* kind : {"default", "ps2"}) {
    SCOPED_TRACE(kind);
    auto rip = [&](Backend backend, std::vector<std::uint8_t>& image, std::uint64_t& accesses) {
      Rig rig(machine_with_disc(kind), backend);
      EXPECT_EQ(rig.boot().result, 0u);
      // The recorder is detached for the rip, so only the access counts are compared, not whole
      // traces.
      rig.machine->bus.set_recorder(nullptr);
      // Appends each piece and returns true to keep imaging.
      const sim::RipReport report = sim::image_disc(*rig.machine, [&](std::span<const std::uint8_t> piece) {
        image.insert(image.end(), piece.begin(), piece.end());
        return true;
      });
      accesses = rig.machine->bus.access_count();
      return report;
    };
    std::vector<std::uint8_t> native_image, binary_image;
    std::uint64_t native_accesses = 0, binary_accesses = 0;
    const sim::RipReport n = rip(Backend::native, native_image, native_accesses);
    const sim::RipReport b = rip(Backend::binary, binary_image, binary_accesses);
    ASSERT_TRUE(n.ok) << n.error;
    ASSERT_TRUE(b.ok) << b.error;
    // The binary image's size must match the ISO file's size, so the whole disc was read.
    EXPECT_EQ(binary_image.size(), fs::file_size(disc()));
    // EXPECT_TRUE instead of EXPECT_EQ keeps gtest from printing both images on a mismatch.
    EXPECT_TRUE(binary_image == native_image) << "the images differ";
    EXPECT_EQ(b.sha256, n.sha256);
    EXPECT_EQ(b.virtual_time, n.virtual_time);
    EXPECT_EQ(binary_accesses, native_accesses);
  }
}

TEST_F(BinaryDriverRequests, TimerDrivenReadArmsTheSameTimerCalls) {
  auto busy_read = [&](Backend backend) {
    Rig rig(machine_with_disc("default"), backend);
    EXPECT_EQ(rig.boot().result, 0u);
    // A busy drive after the packet forces the driver to wait through port-layer timers; the check
    // for more than two timer calls below shows that happened.
    rig.machine->drive()->faults().busy_after_packet = 3 * sim::kSecond;
    rig.machine->drive()->faults().busy_packets = 1;
    const sim::Result result = rig.machine->port_layer.execute(sim::read10_request(16, 2, 2048));
    EXPECT_EQ(result.srb_status, SRB_STATUS_SUCCESS);
    // Timers, data and trace are returned together so both backends are compared field by field.
    return std::make_tuple(rig.machine->port_layer.timer_calls(), result.data, rig.recorder.accesses());
  };
  const auto [native_timers, native_data, native_trace] = busy_read(Backend::native);
  const auto [binary_timers, binary_data, binary_trace] = busy_read(Backend::binary);
  EXPECT_GT(native_timers.size(), 2u);
  EXPECT_TRUE(binary_timers == native_timers) << binary_timers.size() << " timer calls, native "
                                               << native_timers.size();
  EXPECT_EQ(binary_data, native_data);
  EXPECT_EQ(first_difference(native_trace, binary_trace), "");
}

TEST_F(BinaryDriverRequests, BuffersLieInScatteredPagesOfEmulatedMemory) {
  // A buffer that starts in the middle of a page and spans several scattered
  // ones: the image reaches it only through the physical addresses and
  // _MapPhysToLinear, as on the real system.
  auto read = [&](Backend backend) {
    Rig rig(machine_with_disc("default"), backend);
    // Data starts 0x7F4 bytes into its first page, leaving 2060 bytes of data there, so no
    // transfer begins page-aligned.
    rig.machine->port_layer.options().buffer_page_offset = 0x7F4;
    EXPECT_EQ(rig.boot().result, 0u);
    return rig.machine->port_layer.execute(sim::read10_request(0, 7, 2048));
  };
  const sim::Result n = read(Backend::native);
  const sim::Result b = read(Backend::binary);
  EXPECT_EQ(b.srb_status, SRB_STATUS_SUCCESS);
  EXPECT_EQ(b.data, n.data);
}

// --- Faulty images ----------------------------------------------------------------

struct FaultCase {
  const char* image;
  // Matched as a substring of the error text.
  const char* says;  // part of the error text
};

class FaultyImage : public ::testing::TestWithParam<FaultCase> {};

TEST_P(FaultyImage, EndsWithAClearError) {
  sim::Machine machine(*sim::builtin_machine("default"));
  std::string error;
  try {
    sim::BinaryDriverLimits limits;
    // A short no-progress limit lets the endless-loop image end quickly instead of stalling the
    // test.
    limits.host_milliseconds_without_progress = 500;
    machine.use_binary_driver(fs::path(KS_WIN32_DIR) / GetParam().image, limits);
    // Only CpuFault is caught; any other exception escapes and fails the test on its own.
    sim::boot_driver(machine);
  } catch (const sim::CpuFault& fault) {
    error = fault.what();
  }
  // If nothing was thrown, error stays empty and find fails, so the test fails.
  EXPECT_NE(error.find(GetParam().says), std::string::npos) << error;
}

INSTANTIATE_TEST_SUITE_P(
    Faults, FaultyImage,
    ::testing::Values(FaultCase{"fault_wild_pointer.mpd", "wrote to address 00345678h, where nothing is mapped"},
                      FaultCase{"fault_endless_loop.mpd", "without touching a port or calling the port layer"},
                      FaultCase{"fault_divide.mpd", "processor exception or interrupt 0"},
                      FaultCase{"fault_unknown_import.mpd", "imports KeBugCheck from NTOSKRNL.EXE"}),
    [](const auto& info) {
      // The test name is the image name up to its first dot, e.g. "fault_divide".
      std::string name = info.param.image;
      return name.substr(0, name.find('.'));
    });

TEST(FaultyImage, NotAnImageIsRefusedWhenLoading) {
  sim::Machine machine(*sim::builtin_machine("default"));
  const fs::path file = fs::temp_directory_path() / ("not-an-image-" + std::to_string(::getpid()) + ".mpd");
  { std::ofstream(file) << "MZ but nothing more"; }
  // The file starts like an executable but holds no further header, so loading fails before any
  // boot.
  EXPECT_THROW(machine.use_binary_driver(file), sim::PeFormatError);
  fs::remove(file);
}

}  // namespace
