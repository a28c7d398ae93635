// A simulated PC for the LS-120 handler: an LS-120 drive with a small disk
// of patterned blocks behind the adapter on a PS/2 port, the driver loaded as
// at system start, requests sent through the port layer with its contract
// verifier on. The port layer neither retries BUSY nor asks for sense unless
// a test says so, so each outcome is the driver's own.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

#include "driver/frame/adapter_state.h"
#include "sim/drives/drive_test_support.h"
#include "sim/drives/ide_cable.h"
#include "sim/drives/ls120_drive.h"
#include "tests/kit/port_layer_fixture.h"

namespace ksparide::ls120_test {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint16_t kPort = 0x378;
constexpr std::uint32_t kBlock = sim::Ls120Drive::kBlockBytes;
constexpr std::uint32_t kDiskBlocks = 2880;  // a 1.44 MB floppy

inline Bytes pattern_blocks(std::uint32_t lba, std::uint32_t count) {
  Bytes all;
  for (std::uint32_t i = 0; i < count; ++i) {
    const auto block = sim::drive_test::pattern_block(lba + i, kBlock);
    all.insert(all.end(), block.begin(), block.end());
  }
  return all;
}

inline Bytes cdb10(std::uint8_t opcode, std::uint32_t lba, std::uint16_t blocks) {
  return {opcode, 0, static_cast<std::uint8_t>(lba >> 24), static_cast<std::uint8_t>(lba >> 16),
          static_cast<std::uint8_t>(lba >> 8), static_cast<std::uint8_t>(lba), 0,
          static_cast<std::uint8_t>(blocks >> 8), static_cast<std::uint8_t>(blocks), 0};
}

inline sim::Request data_in(Bytes cdb, std::uint32_t length) {
  sim::Request r;
  r.cdb = std::move(cdb);
  r.data.assign(length, 0);
  r.flags = SRB_FLAGS_DATA_IN;
  return r;
}

inline sim::Request data_out(Bytes cdb, Bytes data) {
  sim::Request r;
  r.cdb = std::move(cdb);
  r.data = std::move(data);
  r.flags = SRB_FLAGS_DATA_OUT;
  return r;
}

inline void expect_status(const sim::Result& r, UCHAR scsi, UCHAR srb) {
  EXPECT_EQ(r.scsi_status, scsi);
  EXPECT_EQ(r.srb_status, srb);
}

class Ls120Scenario : public ks::test::PortLayerTest {
 protected:
  // A drive with the disk, spun up and its unit attention taken; the driver
  // loaded with the settings given.
  sim::Ls120Drive& boot(sim::Ls120Options options = {}, const char* settings = "BIDI",
                        sim::PortKind kind = sim::PortKind::ps2) {
    sim::drive_test::write_pattern_image(image(), kDiskBlocks, kBlock);
    if (options.image.empty()) options.image = image();
    drive_ = std::make_unique<sim::Ls120Drive>(clock, options);
    cable_.attach(*drive_);
    add_adapter(add_printer_port(kPort, kind), &cable_);
    EXPECT_EQ(load_driver(settings), STATUS_SUCCESS);
    EXPECT_EQ(adapter.ls120_mode, 1);
    port.options().retry_busy = false;
    port.options().request_sense_after_check = false;
    clock.advance(2 * sim::kSecond);
    drive_->clear_unit_attention();
    return *drive_;
  }

  std::filesystem::path image() const { return dir_ / "disk.img"; }
  Bytes image_bytes() const {
    std::ifstream in(image(), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  Bytes image_blocks(std::uint32_t lba, std::uint32_t count) const {
    const Bytes all = image_bytes();
    return Bytes(all.begin() + lba * kBlock, all.begin() + (lba + count) * kBlock);
  }

  sim::Result run(const sim::Request& request) { return port.execute(request); }
  sim::Result run(std::initializer_list<std::uint8_t> cdb, std::uint32_t length = 0) {
    return run(sim::Request::scsi(cdb, length));
  }

  sim::Ls120Drive& drive() { return *drive_; }

 private:
  sim::drive_test::TempDir dir_;
  sim::IdeCable cable_;
  std::unique_ptr<sim::Ls120Drive> drive_;
};

}  // namespace ksparide::ls120_test
