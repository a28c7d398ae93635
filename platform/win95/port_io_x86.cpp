// The driver's port I/O on a real PC: one IN or OUT instruction per access,
// the string forms as REP INS / REP OUTS, the interrupt flag by PUSHF, CLI, STI.
#include "driver/interface/port_io.h"

namespace port_io {
namespace {
constexpr std::uint32_t kInterruptFlag = 1u << 9;  // IF in EFLAGS
constexpr unsigned kPauseTurns = 16;
volatile std::uint8_t g_pause_sink = 0;
}  // namespace

// Spends time by making 16 stores to a volatile byte; the compiler cannot drop or merge them. It
// issues no processor pause instruction.
void processor_pause() {
  for (unsigned i = 0; i < kPauseTurns; ++i) g_pause_sink = static_cast<std::uint8_t>(i);
}

std::uint8_t read8(std::uint16_t port) {
  std::uint8_t value;
  // The "Nd" constraint lets ports 0 to FFh be encoded as an immediate and puts any other port in
  // DX.
  asm volatile("inb %w1, %b0" : "=a"(value) : "Nd"(port));
  return value;
}

void write8(std::uint16_t port, std::uint8_t value) { asm volatile("outb %b0, %w1" : : "a"(value), "Nd"(port)); }

std::uint16_t read16(std::uint16_t port) {
  std::uint16_t value;
  asm volatile("inw %w1, %w0" : "=a"(value) : "Nd"(port));
  return value;
}

std::uint32_t read32(std::uint16_t port) {
  std::uint32_t value;
  asm volatile("inl %w1, %0" : "=a"(value) : "Nd"(port));
  return value;
}

void write16(std::uint16_t port, std::uint16_t value) { asm volatile("outw %w0, %w1" : : "a"(value), "Nd"(port)); }
void write32(std::uint16_t port, std::uint32_t value) { asm volatile("outl %0, %w1" : : "a"(value), "Nd"(port)); }

void read_string8(std::uint16_t port, std::uint8_t* destination, std::uint32_t count) {
  // REP INSB stores to EDI and counts down ECX, so both are in-out operands. With the direction
  // flag clear it fills forward, and a count of 0 moves nothing. The memory clobber tells the
  // compiler that the buffer changed.
  asm volatile("rep insb" : "+D"(destination), "+c"(count) : "d"(port) : "memory");
}

void write_string8(std::uint16_t port, const std::uint8_t* source, std::uint32_t count) {
  asm volatile("rep outsb" : "+S"(source), "+c"(count) : "d"(port) : "memory");
}

// The count is in doublewords: a count of 3 sends 12 bytes from source.
void write_string32(std::uint16_t port, const std::uint8_t* source, std::uint32_t count) {
  asm volatile("rep outsl" : "+S"(source), "+c"(count) : "d"(port) : "memory");
}

bool interrupts_enabled() {
  std::uint32_t flags;
  // EFLAGS cannot be moved straight into a register, so it is pushed and then popped.
  asm volatile("pushfl\n\tpopl %0" : "=r"(flags));
  return (flags & kInterruptFlag) != 0;
}

// The memory clobber keeps the compiler from moving memory accesses across the CLI or STI.
void disable_interrupts() { asm volatile("cli" : : : "memory"); }
void enable_interrupts() { asm volatile("sti" : : : "memory"); }

}  // namespace port_io
