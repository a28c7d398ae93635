// Test base for anything that runs the driver: a freshly loaded driver image,
// a clock, an I/O bus the driver's port calls reach (with the interval timer
// on it), and the port layer with its contract verifier, whose every breach
// fails the test.
//
//   class MyTest : public ks::test::PortLayerTest {};
//   TEST_F(MyTest, X) {
//     auto& lpt = add_printer_port(0x378, sim::PortKind::epp);
//     add_adapter(lpt);
//     load_driver("EPP");
//     sim::Result r = port.execute(sim::Request::scsi({0x12, 0, 0, 0, 36, 0}, 36));
//   }
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "driver/interface/miniport.h"
#include "sim/adapter/adapter.h"
#include "sim/bus/io_bus.h"
#include "sim/clock/clock.h"
#include "sim/parport/pit.h"
#include "sim/parport/printer_port.h"
#include "sim/scsiport/port_layer.h"

namespace ks::test {

class PortLayerTest : public ::testing::Test {
 protected:
  PortLayerTest();
  ~PortLayerTest() override;
  // Lets timer calls still armed fire (a late breach shows), then expects none.
  void TearDown() override;

  // DriverEntry of ksparide through the port layer; returns its status.
  ULONG load_driver(const char* settings = nullptr);

  // Hardware owned by the fixture, mapped onto its bus.
  sim::PrinterPortChip& add_printer_port(std::uint16_t base, sim::PortKind kind = sim::PortKind::spp);
  sim::Adapter& add_adapter(sim::PrinterPortChip& port_chip, sim::IdeChannel* channel = nullptr,
                            sim::AdapterOptions options = {});

  sim::Clock clock;
  sim::IoBus bus{clock};
  sim::PortLayer port{clock};
  // Every PC has one: channel 2 and port 61h time the transfer-mode tests.
  sim::IntervalTimer timer{clock};

 private:
  std::vector<std::unique_ptr<sim::PrinterPortChip>> port_chips_;
  std::vector<std::unique_ptr<sim::Adapter>> adapters_;
};

}  // namespace ks::test
