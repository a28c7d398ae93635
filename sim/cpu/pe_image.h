// A 32-bit PE image file as a loader reads it: headers, sections, imports,
// base relocations and (when the linker kept it) the COFF symbol table.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace sim {

// A file that is not a PE32 image we can load, in words.
struct PeFormatError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

namespace pe {
constexpr std::uint16_t kMachineI386 = 0x014C;
constexpr std::uint16_t kOptionalMagicPe32 = 0x010B;
constexpr std::uint16_t kSubsystemNative = 1;
constexpr std::uint16_t kSubsystemWindowsGui = 2;
constexpr std::uint16_t kSubsystemWindowsConsole = 3;
constexpr std::uint16_t kRelocationsStripped = 0x0001;  // file header characteristics
constexpr std::uint16_t kDll = 0x2000;
}  // namespace pe

class PeImage {
 public:
  struct Section {
    std::string name;
    std::uint32_t rva = 0;
    std::uint32_t virtual_size = 0;
    std::uint32_t raw_offset = 0;
    std::uint32_t raw_size = 0;
    std::uint32_t characteristics = 0;
  };
  struct Import {
    std::string dll;     // as the import directory names it
    std::string name;    // empty when imported by ordinal
    std::uint16_t ordinal = 0;
    bool by_ordinal = false;
    std::uint32_t address_rva = 0;  // its slot in the import address table
  };

  // Throws PeFormatError.
  static PeImage read(const std::filesystem::path& file);
  static PeImage parse(std::vector<std::uint8_t> bytes);

  std::uint16_t machine = 0;
  std::uint16_t characteristics = 0;
  std::uint16_t optional_magic = 0;
  std::uint32_t entry_rva = 0;
  std::uint32_t image_base = 0;
  std::uint32_t size_of_image = 0;
  std::uint32_t size_of_headers = 0;
  std::uint16_t os_major = 0, os_minor = 0;
  std::uint16_t subsystem_major = 0, subsystem_minor = 0;
  std::uint16_t subsystem = 0;
  std::uint16_t dll_characteristics = 0;
  std::uint32_t relocation_directory_size = 0;
  std::vector<Section> sections;
  std::vector<Import> imports;
  std::vector<std::uint32_t> relocations;  // RVAs of 32-bit (HIGHLOW) fix-ups

  const std::vector<std::uint8_t>& bytes() const { return bytes_; }
  // The RVA of a COFF symbol (by its linker name, e.g. "__ZN8ksparide7adapterE").
  std::optional<std::uint32_t> symbol_rva(std::string_view name) const;

 private:
  std::uint32_t file_offset(std::uint32_t rva) const;  // throws for an RVA no section holds
  std::string string_at(std::uint32_t rva) const;
  void read_imports(std::uint32_t directory_rva);
  void read_relocations(std::uint32_t directory_rva, std::uint32_t size);

  std::vector<std::uint8_t> bytes_;
  std::uint32_t symbol_table_ = 0;
  std::uint32_t symbol_count_ = 0;
};

}  // namespace sim
