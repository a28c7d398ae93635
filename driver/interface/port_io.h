// The one way the driver touches hardware: single I/O bus cycles, issued in
// program order, and the processor's interrupt flag. Each call is exactly one
// bus cycle (string forms: one cycle per element), because the adapter
// protocol uses the duration of these cycles as its only delay.
#pragma once

#include <cstdint>

namespace port_io {

std::uint8_t read8(std::uint16_t port);
void write8(std::uint16_t port, std::uint8_t value);

// Wide and string forms, used at the EPP data port only.
std::uint16_t read16(std::uint16_t port);
std::uint32_t read32(std::uint16_t port);
void write16(std::uint16_t port, std::uint16_t value);
void write32(std::uint16_t port, std::uint32_t value);
void read_string8(std::uint16_t port, std::uint8_t* destination, std::uint32_t count);
void write_string8(std::uint16_t port, const std::uint8_t* source, std::uint32_t count);
// count 32-bit elements taken little-endian from source, which need not be aligned.
void write_string32(std::uint16_t port, const std::uint8_t* source, std::uint32_t count);

// A short pause of the processor between two bus cycles, with no bus cycle
// of its own (a few dozen instructions: what the slow EPP mode leaves between
// its cycles).
void processor_pause();

// The processor's interrupt flag (CLI / STI / PUSHF).
bool interrupts_enabled();
void disable_interrupts();
void enable_interrupts();

// Puts the flag back as a caller had it.
inline void restore_interrupts(bool were_enabled) {
  if (were_enabled) {
    enable_interrupts();
  } else {
    disable_interrupts();
  }
}

}  // namespace port_io
