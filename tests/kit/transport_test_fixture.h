// Test support for the transport: a scriptable printer port on a recorded
// I/O bus, and a builder for the access traces the transport must produce.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "driver/frame/adapter_state.h"
#include "driver/transport/transport.h"
#include "sim/bus/io_bus.h"

namespace ksparide::transport_test {

constexpr std::uint16_t kBase = 0x378;
constexpr std::uint16_t kData = kBase + lpt::data;
constexpr std::uint16_t kStatus = kBase + lpt::status;
constexpr std::uint16_t kControl = kBase + lpt::control;
constexpr std::uint16_t kEpp = kBase + lpt::epp_data;
constexpr std::uint16_t kEcr = kBase + lpt::ecr;

// Stands for a printer port with something behind it: status reads follow a
// script, the data lines and the EPP port deliver a counting byte stream
// (00h, 01h, ... in cycle order, wide accesses low byte first), and the ECR,
// the control register and the Compaq chipset registers hold what was written.
class FakePort : public sim::IoDevice {
 public:
  std::uint32_t read(std::uint16_t port, unsigned width) override {
    if (port == kStatus) return next_status();
    if (port == kControl) return control;
    if (port == kEcr) return ecr;
    if (port == compaq::data_port) return compaq_register;
    if (port == kData || port == kEpp) return next_bytes(width);
    return 0xFF;
  }

  void write(std::uint16_t port, unsigned, std::uint32_t value) override {
    const auto byte = static_cast<std::uint8_t>(value);
    if (port == kControl) control = byte;
    if (port == kEcr) ecr = byte;
    if (port == compaq::data_port) compaq_register = byte;
  }

  std::deque<std::uint8_t> status_script;
  std::uint8_t status_after_script = 0x7F;
  std::uint8_t next_byte = 0;
  std::uint8_t control = 0xC4;
  std::uint8_t ecr = 0x35;
  std::uint8_t compaq_register = 0x41;

 private:
  std::uint8_t next_status() {
    if (status_script.empty()) return status_after_script;
    const std::uint8_t value = status_script.front();
    status_script.pop_front();
    return value;
  }

  std::uint32_t next_bytes(unsigned width) {
    std::uint32_t value = 0;
    for (unsigned i = 0; i < width; ++i) value |= static_cast<std::uint32_t>(next_byte++) << (8 * i);
    return value;
  }
};

// The expected accesses, in the recorder's text form. Control and data writes
// made through the repeat rule are expanded by the timing given.
class Trace {
 public:
  explicit Trace(std::uint16_t timing_word = 0) : read_timing_(timing_word & 0xFF), write_timing_(timing_word >> 8) {}

  Trace& write(std::uint16_t port, std::uint32_t value, unsigned width = 1, unsigned times = 1) {
    for (unsigned i = 0; i < times; ++i) add(port, value, width, true);
    return *this;
  }
  Trace& read(std::uint16_t port, std::uint32_t value, unsigned width = 1, unsigned times = 1) {
    for (unsigned i = 0; i < times; ++i) add(port, value, width, false);
    return *this;
  }
  Trace& control(std::uint8_t value) { return write(kControl, value, 1, 1 + ((write_timing_ >> 4) & 3)); }
  Trace& control_single(std::uint8_t value) { return write(kControl, value); }
  Trace& data(std::uint8_t value) { return write(kData, value, 1, 1 + (write_timing_ & 3)); }
  Trace& status(std::uint8_t value) { return read(kStatus, value, 1, 1 + ((read_timing_ >> 2) & 3)); }
  Trace& address_cycle(std::uint8_t adapter_code) {
    control(0x04).control(0x04).data(adapter_code);
    return control(0x0C).control(0x0E).control(0x0E).control(0x0C).control(0x04);
  }
  Trace& then(const std::vector<std::string>& more) {
    lines_.insert(lines_.end(), more.begin(), more.end());
    return *this;
  }
  const std::vector<std::string>& lines() const { return lines_; }

 private:
  void add(std::uint16_t port, std::uint32_t value, unsigned width, bool is_write) {
    lines_.push_back(sim::format_access({0, value, port, static_cast<std::uint8_t>(width), is_write, false}));
  }

  std::uint8_t read_timing_;
  std::uint8_t write_timing_;
  std::vector<std::string> lines_;
};

// A fresh driver image on a bus that records every access.
class TransportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reload_image();
    bus.map(kBase, kBase + 7, port);
    bus.map(kEcr, kEcr, port);
    bus.map(compaq::index_port, compaq::data_port, port);
    bus.map(compaq::latch_port, compaq::latch_port, port);
    bus.set_recorder(&recorder);
    sim::attach_driver_bus(&bus);
    set_port_base(kBase);
  }

  void TearDown() override {
    sim::attach_driver_bus(nullptr);
    reload_image();
  }

  std::vector<std::string> trace() const { return recorder.lines(); }

  bool every_access_with_interrupts_off() const {
    for (const sim::Access& access : recorder.accesses()) {
      if (access.interrupts_enabled) return false;
    }
    return !recorder.accesses().empty();
  }

  sim::Clock clock;
  // On the heap: the bus's port table is large, and a fixture that embeds it
  // puts its parameter base too far from the object's start for UBSan's vptr check.
  std::unique_ptr<sim::IoBus> bus_storage = std::make_unique<sim::IoBus>(clock);
  sim::IoBus& bus = *bus_storage;
  FakePort port;
  sim::AccessRecorder recorder;
};

}  // namespace ksparide::transport_test
