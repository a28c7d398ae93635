// A simulated PC for the CD handler's scenarios: a CD-ROM drive with a small
// data disc behind the adapter, the driver loaded as at system start, and
// requests sent through the port layer with its contract verifier on. The
// drive model's INQUIRY answer and capabilities page carry distinct bytes so
// that every rewrite can be checked byte for byte.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "driver/control/control_command.h"
#include "driver/control/identity_block.h"
#include "driver/frame/adapter_state.h"
#include "sim/drives/cd_drive.h"
#include "sim/drives/ide_cable.h"
#include "tests/kit/port_layer_fixture.h"

namespace ksparide::cd_test {


namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

constexpr std::uint16_t kPort = 0x378;
constexpr std::uint32_t kDiscSectors = 32;
constexpr std::uint32_t kSectorBytes = 2048;

constexpr std::uint8_t kMediumType = 0x71;
constexpr std::uint8_t kCapabilitiesPage = 0x2A;
constexpr std::size_t kCapabilitiesBytes = 20;

// Capabilities page: code, length, then bytes A2h, A3h, ... so every byte
// is told apart. Byte 17 (B1h) is the one the driver hides.
inline std::array<std::uint8_t, kCapabilitiesBytes> patterned_capabilities() {
  std::array<std::uint8_t, kCapabilitiesBytes> page{};
  page[0] = kCapabilitiesPage;
  page[1] = kCapabilitiesBytes - 2;
  for (std::size_t i = 2; i < page.size(); ++i) page[i] = static_cast<std::uint8_t>(0xA0 + i);
  return page;
}

// An INQUIRY answer with ATAPI version fields and a features byte that the
// driver rewrites.
inline std::array<std::uint8_t, 36> patterned_inquiry() {
  std::array<std::uint8_t, 36> answer{0x05, 0x80, 0x00, 0x21, 31, 0x00, 0x00, 0x5A};
  const std::string text = "PATTERN CD DISPATCH TEST9.87";
  std::copy(text.begin(), text.end(), answer.begin() + 8);
  return answer;
}

class PatternedCdRom : public sim::CdRomDrive {
 public:
  PatternedCdRom(sim::Clock& clock, sim::CdRomOptions options) : CdRomDrive(clock, std::move(options)) {}

  Bytes last_parameter_list;

 protected:
  void execute(const sim::Cdb& cdb) override {
    if (cdb[0] == 0x12) {
      reply(patterned_inquiry(), cdb[4]);
      return;
    }
    CdRomDrive::execute(cdb);
  }
  std::span<std::uint8_t> mode_page(std::uint8_t code) override {
    return code == kCapabilitiesPage ? std::span<std::uint8_t>(capabilities_) : CdRomDrive::mode_page(code);
  }
  bool mode_page_changeable(std::uint8_t code) const override {
    return code == kCapabilitiesPage || CdRomDrive::mode_page_changeable(code);
  }
  std::uint8_t mode_medium_type() const override { return kMediumType; }
  void accept_parameter_list(const sim::Cdb& cdb, std::span<const std::uint8_t> list) override {
    last_parameter_list.assign(list.begin(), list.end());
    CdRomDrive::accept_parameter_list(cdb, list);
  }

 private:
  std::array<std::uint8_t, kCapabilitiesBytes> capabilities_ = patterned_capabilities();
};

inline std::uint8_t disc_byte(std::uint32_t offset) { return static_cast<std::uint8_t>(offset * 7 + offset / kSectorBytes); }

class CdDispatchScenario : public ks::test::PortLayerTest {
 protected:
  CdDispatchScenario() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "-" + info->name();
    std::replace(name.begin(), name.end(), '/', '-');
    iso_ = fs::temp_directory_path() / ("cd-dispatch-" + std::to_string(::getpid()) + "-" + name + ".iso");
    std::ofstream out(iso_, std::ios::binary);
    for (std::uint32_t i = 0; i < kDiscSectors * kSectorBytes; ++i) out.put(static_cast<char>(disc_byte(i)));
  }
  ~CdDispatchScenario() override {
    std::error_code ignored;
    fs::remove(iso_, ignored);
  }

  // A drive with the disc, spun up; the driver loaded. Exact tests: the
  // port layer neither retries BUSY nor asks for sense unless a test says so.
  void boot_with_drive(const sim::DeviceOptions& device = {}) {
    sim::CdRomOptions options;
    options.device = device;
    options.medium = {sim::CdMediumConfig::Kind::iso, iso_};
    drive_ = std::make_unique<PatternedCdRom>(clock, options);
    cable_.attach(*drive_);
    boot();
    clock.advance(2 * sim::kSecond);
  }

  void boot_without_drive() { boot(); }

  // Another drive model behind the adapter (a recorder, a disc with audio).
  template <class Drive>
  Drive& boot_with(std::unique_ptr<Drive> drive) {
    Drive& model = *drive;
    other_ = std::move(drive);
    cable_.attach(model);
    boot();
    clock.advance(2 * sim::kSecond);
    return model;
  }
  const fs::path& iso_path() const { return iso_; }

  sim::Result run(const sim::Request& request) { return port.execute(request); }

  sim::Result run(std::initializer_list<std::uint8_t> cdb, std::uint32_t length = 0) {
    return run(sim::Request::scsi(cdb, length));
  }

  static sim::Request data_out(std::initializer_list<std::uint8_t> cdb, const Bytes& list) {
    sim::Request request = sim::Request::scsi(cdb);
    request.data = list;
    return request;
  }

  Bytes identity_inquiry_field() {
    const sim::Result r = run({control::opcode, 'K', 'E', 'S', 'T', 'R', 'A', 'L', 0, control::sub::identity},
                              kIdentityBlockBytes);
    EXPECT_EQ(r.srb_status, SRB_STATUS_SUCCESS);
    if (r.data.size() != kIdentityBlockBytes) return {};
    return Bytes(r.data.begin() + identity::inquiry, r.data.begin() + identity::inquiry + identity::inquiry_bytes);
  }

  unsigned packets() const { return drive_ ? drive_->packets_received() : other_->packets_received(); }
  PatternedCdRom& drive() { return *drive_; }

 private:
  void boot() {
    add_adapter(add_printer_port(kPort, sim::PortKind::ps2), &cable_);
    ASSERT_EQ(load_driver(), STATUS_SUCCESS);
    port.options().retry_busy = false;
    port.options().request_sense_after_check = false;
  }

  fs::path iso_;
  sim::IdeCable cable_;
  std::unique_ptr<PatternedCdRom> drive_;
  std::unique_ptr<sim::AtapiDevice> other_;
};

inline void expect_status(const sim::Result& r, UCHAR scsi, UCHAR srb) {
  EXPECT_EQ(r.scsi_status, scsi);
  EXPECT_EQ(r.srb_status, srb);
}

inline Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

inline Bytes capabilities_bytes(bool hidden_byte_cleared) {
  const auto page = patterned_capabilities();
  Bytes bytes(page.begin(), page.end());
  if (hidden_byte_cleared) bytes[17] = 0;
  return bytes;
}

inline Bytes zeros(std::size_t n) { return Bytes(n, 0); }

inline const Bytes kInsertedDescriptor = {0, 0, 0, 0, 0, 0, 0x08, 0};

}  // namespace ksparide::cd_test
