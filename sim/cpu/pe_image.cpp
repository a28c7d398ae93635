/*
 * Reads a 32-bit x86 PE image into memory and lifts out what a loader needs: header fields, the
 * section table, imports and HIGHLOW base relocations. parse walks the file from the MZ header to
 * the PE signature, the file header, the optional header and its data directories, then the
 * section table; the import and relocation readers come last because they turn RVAs into file
 * offsets through the sections already read. Every multi-byte read goes through a bounds-checked
 * little-endian reader, so a truncated or malformed file ends in PeFormatError rather than an
 * out-of-range read. symbol_rva searches the COFF symbol table lazily, on each call.
 */
#include "sim/cpu/pe_image.h"

#include <cstring>
#include <fstream>
#include <iterator>

namespace sim {
namespace {

constexpr std::uint32_t kDosSignature = 0x5A4D;       // "MZ"
constexpr std::uint32_t kPeSignature = 0x00004550;    // "PE\0\0"
constexpr std::uint32_t kNewHeaderOffset = 0x3C;
constexpr std::size_t kFileHeaderBytes = 20;
constexpr std::size_t kSectionHeaderBytes = 40;
constexpr std::size_t kSymbolBytes = 18;
constexpr std::size_t kImportDescriptorBytes = 20;
constexpr unsigned kImportDirectory = 1;
constexpr unsigned kRelocationDirectory = 5;
constexpr std::uint32_t kOrdinalFlag = 0x80000000;
constexpr unsigned kRelocationAbsolute = 0;
constexpr unsigned kRelocationHighLow = 3;
constexpr std::size_t kMaxImports = 4096;

class Reader {
 public:
  explicit Reader(const std::vector<std::uint8_t>& bytes) : bytes_(bytes) {}
  // Little-endian: the u16 at `at` is the low half and the u16 at `at + 2` the high half, and each
  // half is bounds-checked by itself.
  std::uint32_t u32(std::size_t at) const { return u16(at) | static_cast<std::uint32_t>(u16(at + 2)) << 16; }
  std::uint16_t u16(std::size_t at) const {
    need(at, 2);
    return static_cast<std::uint16_t>(bytes_[at] | bytes_[at + 1] << 8);
  }
  void need(std::size_t at, std::size_t count) const {
    // Comparing `at` against the size first and then `count` against what is left avoids computing
    // `at + count`, which could wrap for a huge offset taken from a header.
    if (at > bytes_.size() || count > bytes_.size() - at) throw PeFormatError("the file ends inside a PE header");
  }

 private:
  const std::vector<std::uint8_t>& bytes_;
};

}  // namespace

PeImage PeImage::read(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw PeFormatError("cannot open " + file.string());
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  try {
    return parse(std::move(bytes));
  } catch (const PeFormatError& error) {
    // Only the message is rewritten, so callers get one PeFormatError that names the file and the
    // fault.
    throw PeFormatError(file.string() + ": " + error.what());
  }
}

PeImage PeImage::parse(std::vector<std::uint8_t> bytes) {
  PeImage image;
  image.bytes_ = std::move(bytes);
  const Reader r(image.bytes_);
  // 64 bytes cover the DOS header up to and including the 4-byte new-header offset at 0x3C (0x3C +
  // 4 = 64).
  if (image.bytes_.size() < 64 || r.u16(0) != kDosSignature) throw PeFormatError("not an MZ executable");
  const std::uint32_t pe = r.u32(kNewHeaderOffset);
  if (r.u32(pe) != kPeSignature) throw PeFormatError("no PE header");
  // The file header follows the 4-byte "PE\0\0" signature directly.
  const std::size_t file_header = pe + 4;
  image.machine = r.u16(file_header);
  const unsigned section_count = r.u16(file_header + 2);
  image.symbol_table_ = r.u32(file_header + 8);
  image.symbol_count_ = r.u32(file_header + 12);
  const unsigned optional_size = r.u16(file_header + 16);
  image.characteristics = r.u16(file_header + 18);
  const std::size_t optional = file_header + kFileHeaderBytes;
  image.optional_magic = r.u16(optional);
  if (image.machine != pe::kMachineI386 || image.optional_magic != pe::kOptionalMagicPe32) {
    throw PeFormatError("not a 32-bit x86 PE image");
  }
  image.entry_rva = r.u32(optional + 16);
  image.image_base = r.u32(optional + 28);
  image.os_major = r.u16(optional + 40);
  image.os_minor = r.u16(optional + 42);
  image.subsystem_major = r.u16(optional + 48);
  image.subsystem_minor = r.u16(optional + 50);
  image.size_of_image = r.u32(optional + 56);
  image.size_of_headers = r.u32(optional + 60);
  image.subsystem = r.u16(optional + 68);
  image.dll_characteristics = r.u16(optional + 70);
  const std::uint32_t directory_count = r.u32(optional + 92);
  const std::size_t directories = optional + 96;
  // Directories past the count the optional header declares read as absent (RVA and size 0)
  // instead of being read from whatever bytes follow.
  auto directory = [&](unsigned index, std::uint32_t& rva, std::uint32_t& size) {
    rva = size = 0;
    if (index < directory_count) {
      rva = r.u32(directories + 8 * index);
      size = r.u32(directories + 8 * index + 4);
    }
  };

  // The section table starts after the optional header's declared size, not a fixed size, so a
  // larger optional header still puts it in the right place.
  const std::size_t section_table = optional + optional_size;
  r.need(section_table, section_count * kSectionHeaderBytes);
  for (unsigned i = 0; i < section_count; ++i) {
    const std::size_t at = section_table + i * kSectionHeaderBytes;
    Section section;
    const char* name = reinterpret_cast<const char*>(&image.bytes_[at]);
    section.name.assign(name, strnlen(name, 8));
    section.virtual_size = r.u32(at + 8);
    section.rva = r.u32(at + 12);
    section.raw_size = r.u32(at + 16);
    section.raw_offset = r.u32(at + 20);
    section.characteristics = r.u32(at + 36);
    // Each section's raw data must lie wholly inside the file; file_offset relies on this when it
    // maps RVAs into raw bytes.
    if (section.raw_size != 0) r.need(section.raw_offset, section.raw_size);
    image.sections.push_back(section);
  }

  std::uint32_t rva = 0, size = 0;
  directory(kImportDirectory, rva, size);
  if (rva != 0) image.read_imports(rva);
  directory(kRelocationDirectory, rva, size);
  // The directory's size is recorded even when its RVA is 0 and no relocations are read.
  image.relocation_directory_size = size;
  if (rva != 0 && size != 0) image.read_relocations(rva, size);
  return image;
}

std::uint32_t PeImage::file_offset(std::uint32_t rva) const {
  for (const Section& section : sections) {
    // Only the raw part of a section maps: with rva 0x1000 and raw_offset 0x400, RVA 0x1234 gives
    // file offset 0x634, while an RVA in the virtual tail past raw_size falls through and throws.
    if (rva >= section.rva && rva - section.rva < section.raw_size) return section.raw_offset + (rva - section.rva);
  }
  // RVAs inside the headers map to the same file offset, because the headers are loaded at the
  // image's start.
  if (rva < size_of_headers && rva < bytes_.size()) return rva;
  throw PeFormatError("a header points at address " + std::to_string(rva) + ", which no section holds");
}

std::string PeImage::string_at(std::uint32_t rva) const {
  const std::uint32_t at = file_offset(rva);
  std::string text;
  // Stops at the first NUL or at the end of the file, whichever comes first, so an unterminated
  // name is cut short rather than overrun.
  for (std::size_t i = at; i < bytes_.size() && bytes_[i] != 0; ++i) text.push_back(static_cast<char>(bytes_[i]));
  return text;
}

void PeImage::read_imports(std::uint32_t directory_rva) {
  const Reader r(bytes_);
  for (std::uint32_t descriptor = directory_rva;; descriptor += kImportDescriptorBytes) {
    const std::uint32_t at = file_offset(descriptor);
    const std::uint32_t lookup = r.u32(at);
    const std::uint32_t name = r.u32(at + 12);
    const std::uint32_t address_table = r.u32(at + 16);
    // The descriptor list ends with a descriptor whose name and address table are both zero.
    if (name == 0 && address_table == 0) break;
    const std::string dll = string_at(name);
    // Names are read from the lookup table when there is one; otherwise from the address table
    // itself. Either way each Import records its slot in the address table.
    const std::uint32_t table = lookup != 0 ? lookup : address_table;
    for (std::uint32_t i = 0;; ++i) {
      const std::uint32_t entry = r.u32(file_offset(table + 4 * i));
      if (entry == 0) break;
      // The cap counts imports across all DLLs together, so a table missing its zero terminator
      // fails here instead of reading until the file runs out.
      if (imports.size() >= kMaxImports) throw PeFormatError("the import table does not end");
      Import import;
      import.dll = dll;
      import.address_rva = address_table + 4 * i;
      if ((entry & kOrdinalFlag) != 0) {
        import.by_ordinal = true;
        import.ordinal = static_cast<std::uint16_t>(entry);
      } else {
        import.ordinal = r.u16(file_offset(entry));  // the hint
        import.name = string_at(entry + 2);
      }
      imports.push_back(import);
    }
  }
}

void PeImage::read_relocations(std::uint32_t directory_rva, std::uint32_t size) {
  const Reader r(bytes_);
  std::uint32_t offset = 0;
  while (offset + 8 <= size) {
    const std::uint32_t at = file_offset(directory_rva + offset);
    const std::uint32_t page = r.u32(at);
    const std::uint32_t block = r.u32(at + 4);
    // A block's size includes its 8-byte header and must not run past the directory, so a block of
    // size 0 cannot stall the loop.
    if (block < 8 || offset + block > size) throw PeFormatError("a base relocation block is malformed");
    for (std::uint32_t entry = 8; entry + 2 <= block; entry += 2) {
      const std::uint16_t value = r.u16(at + entry);
      const unsigned type = value >> 12;
      if (type == kRelocationAbsolute) continue;
      if (type != kRelocationHighLow) throw PeFormatError("a base relocation of type " + std::to_string(type));
      // The top 4 bits are the type and the low 12 bits the offset in the page: 0x3ABC in the
      // block for page 0x2000 is a HIGHLOW fix-up at RVA 0x2ABC.
      relocations.push_back(page + (value & 0x0FFF));
    }
    offset += block;
  }
}

std::optional<std::uint32_t> PeImage::symbol_rva(std::string_view name) const {
  if (symbol_table_ == 0) return std::nullopt;
  const Reader r(bytes_);
  // The COFF string table sits directly after the last 18-byte symbol record.
  const std::size_t strings = symbol_table_ + symbol_count_ * kSymbolBytes;
  for (std::uint32_t i = 0; i < symbol_count_; ++i) {
    const std::size_t at = symbol_table_ + i * kSymbolBytes;
    r.need(at, kSymbolBytes);
    std::string_view symbol;
    // A name whose first four bytes are zero is held in the string table, at the offset in bytes
    // 4..7; otherwise it is inline, up to 8 characters with no terminator when all 8 are used.
    if (r.u32(at) == 0) {
      const std::size_t text = strings + r.u32(at + 4);
      if (text >= bytes_.size()) continue;
      const char* start = reinterpret_cast<const char*>(&bytes_[text]);
      symbol = std::string_view(start, strnlen(start, bytes_.size() - text));
    } else {
      const char* start = reinterpret_cast<const char*>(&bytes_[at]);
      symbol = std::string_view(start, strnlen(start, 8));
    }
    const auto section_number = static_cast<std::int16_t>(r.u16(at + 12));
    // Section numbers count from 1; zero and negative numbers mark symbols that belong to no
    // section and are skipped.
    if (symbol == name && section_number > 0 && static_cast<std::size_t>(section_number) <= sections.size()) {
      return sections[section_number - 1].rva + r.u32(at + 8);
    }
    // Byte 17 counts the auxiliary records that follow, which hold no symbol names and are stepped
    // over.
    i += bytes_[at + 17];  // auxiliary records
  }
  return std::nullopt;
}

}  // namespace sim
