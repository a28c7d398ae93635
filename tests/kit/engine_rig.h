// Test support for the packet engine: a fresh driver image talking through a
// PS/2 printer port and the adapter model to whatever IDE channel a test puts
// behind it, with the port layer standing by for stalls.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "driver/atapi/packet_engine.h"
#include "driver/frame/adapter_state.h"
#include "driver/transport/transport.h"
#include "sim/adapter/adapter.h"
#include "sim/bus/io_bus.h"
#include "sim/parport/printer_port.h"
#include "sim/scsiport/port_layer.h"

namespace ksparide::atapi_test {

constexpr std::uint16_t kPort = 0x378;
constexpr sim::Nanoseconds kPoll = kPollStallUs * sim::kMicrosecond;

class EngineRig : public ::testing::Test {
 protected:
  void SetUp() override {
    layer.set_breach_hook([](const std::string& text) { ADD_FAILURE() << "port layer: " << text; });
    chip.attach(&cable);
    chip.install(bus, kPort);
    sim::attach_driver_bus(&bus);
    fresh_image(probe::done);
  }

  // A freshly loaded image whose transport is set up for the port.
  static void fresh_image(std::uint8_t probe_state) {
    reload_image();
    set_port_base(kPort);
    set_timing(0);
    select_mode(static_cast<std::uint8_t>(TransferMode::bidi));
    adapter.probe_state = probe_state;
  }

  void TearDown() override {
    sim::attach_driver_bus(nullptr);
    reload_image();
  }

  void connect(sim::IdeChannel& channel) { cable.connect(&channel); }

  sim::Clock clock;
  sim::IoBus bus{clock};
  sim::PortLayer layer{clock};
  sim::PrinterPortChip chip{sim::PrinterPortOptions{.kind = sim::PortKind::ps2}};
  sim::Adapter cable{clock};
};

}  // namespace ksparide::atapi_test
