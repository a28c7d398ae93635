#include "tools/ksconfig/status_lines.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>

namespace ks::ksconfig {
namespace {

using tools::Language;

// The test lays the block out as bytes 8 to 35 for the drive name, 39 for flags, 40 to 49 for the
// revision, 52 for the port, 54 for the mode and 56 for the status, all little-endian; the flags
// default to 80h.
struct Block {
  std::array<std::uint8_t, 60> bytes{};
  Block(std::uint32_t status, std::uint16_t port, std::uint16_t mode, std::uint8_t flags = 0x80) {
    // The eight bytes include the string's terminator; the 28-byte drive name copies none, and
    // bytes 36 to 38 stay zero and end it.
    std::memcpy(bytes.data(), "KESTRAL", 8);
    std::memcpy(bytes.data() + 8, "KESTRAL CD-ROM VX-4     1.00", 28);
    bytes[39] = flags;
    std::memcpy(bytes.data() + 40, "REV K-748", 10);
    bytes[52] = port & 0xFF;
    bytes[53] = port >> 8;
    bytes[54] = mode & 0xFF;
    bytes[55] = mode >> 8;
    for (int i = 0; i < 4; ++i) bytes[56 + i] = static_cast<std::uint8_t>(status >> (8 * i));
  }
};

struct LinesCase {
  const char* name;
  std::uint32_t status;
  std::uint16_t port;
  std::uint16_t mode;
  Language language;
  const char* line2;
  const char* line3;
};

class StatusLinesOfABlock : public testing::TestWithParam<LinesCase> {};

TEST_P(StatusLinesOfABlock, FollowTheStatusCode) {
  const LinesCase& c = GetParam();
  const Block block(c.status, c.port, c.mode);
  const StatusLines lines = build_status_lines(block.bytes.data(), false, c.language);
  EXPECT_STREQ(lines.line2, c.line2);
  EXPECT_STREQ(lines.line3, c.line3);
}

// Modes 0 and 8 are the ends of the map. Mode 9 falls outside it and leaves two spaces between the
// pieces. Status 0x100 shows the whole dword is compared. The German no-drive line has no space
// before the port because that language's text 24 ends without one.
INSTANTIATE_TEST_SUITE_P(
    Codes, StatusLinesOfABlock,
    testing::Values(
        LinesCase{"Working", 0, 0x378, 3, Language::English, "Drive: KESTRAL CD-ROM VX-4     1.00",
                  "Connection: Standard EPP Mode address 378h"},
        LinesCase{"WorkingGerman", 0, 0x3BC, 1, Language::German, "Laufwerk: KESTRAL CD-ROM VX-4     1.00",
                  "Verbindung: Unidirektionaler Port Adresse 3BCh"},
        LinesCase{"ModeZeroNamesFastEpp", 0, 0x278, 0, Language::English, "Drive: KESTRAL CD-ROM VX-4     1.00",
                  "Connection: Fast EPP Mode address 278h"},
        LinesCase{"SlowEpp", 0, 0x378, 8, Language::English, "Drive: KESTRAL CD-ROM VX-4     1.00",
                  "Connection: Slow EPP Mode address 378h"},
        LinesCase{"ModeOutsideTheMap", 0, 0x378, 9, Language::English, "Drive: KESTRAL CD-ROM VX-4     1.00",
                  "Connection:  address 378h"},
        LinesCase{"NoAdapter", 1, 0, 0, Language::English, "DEVICE ERROR :",
                  "No KESTRAL device is connected to your computer !!!"},
        LinesCase{"NoMode", 2, 0x378, 0, Language::English, "DEVICE ERROR :",
                  "Communication via parallel port does not work !!!"},
        LinesCase{"NoDrive", 3, 0x278, 3, Language::English, "DEVICE ERROR :",
                  "Device is connected to port 278h but no drive was found !!!"},
        LinesCase{"NoDriveGerman", 3, 0x278, 3, Language::German, "FEHLER DES GER\xC4TS :",
                  "Ger\xE4t ist an Port278h angeschlossen, aber es wurde kein Laufwerk gefunden !!!"},
        LinesCase{"UnknownStatus", 7, 0x378, 3, Language::English, "ERROR in communication with driver !!!", " "},
        LinesCase{"StatusWithHighBits", 0x100, 0x378, 3, Language::English, "ERROR in communication with driver !!!",
                  " "}),
    [](const testing::TestParamInfo<LinesCase>& info) { return std::string(info.param.name); });

// Flags 80h give the default driver file and 02h the other one; the revision follows the file
// name's own trailing space.
TEST(StatusLines, FirstLineNamesTheDriverFileAndRevision) {
  EXPECT_STREQ(build_status_lines(Block(0, 0x378, 3, 0x80).bytes.data(), false, Language::English).line1,
               "Driver: KSPARIDE.MPD REV K-748");
  EXPECT_STREQ(build_status_lines(Block(0, 0x378, 3, 0x02).bytes.data(), false, Language::Spanish).line1,
               "Controlador: KSPARLS.MPD REV K-748");
}

// 82h and 03h share bits with 02h yet still name the default file, so the comparison is on the
// whole byte.
TEST(DriverFileName, OnlyExactlyTwoNamesTheLs120Driver) {
  EXPECT_STREQ(driver_file_name(0x02), "KSPARLS.MPD ");
  EXPECT_STREQ(driver_file_name(0x82), "KSPARIDE.MPD ");
  EXPECT_STREQ(driver_file_name(0x03), "KSPARIDE.MPD ");
  EXPECT_STREQ(driver_file_name(0x00), "KSPARIDE.MPD ");
}

// A null block prints one of two fixed three-line messages, chosen only by messages_off.
TEST(StatusLines, WithoutADriverTellWhetherMessagesAreOff) {
  const StatusLines quiet = build_status_lines(nullptr, true, Language::English);
  EXPECT_STREQ(quiet.line1, "Kestral driver not installed or drive not connected.");
  EXPECT_STREQ(quiet.line2, "Activate start-up messages or connect drive to get");
  EXPECT_STREQ(quiet.line3, "more information.");
  const StatusLines loud = build_status_lines(nullptr, false, Language::English);
  EXPECT_STREQ(loud.line1, "Kestral driver not installed !");
  EXPECT_STREQ(loud.line2, "... communication with driver not possible.");
  EXPECT_STREQ(loud.line3, "... install driver to use this program.");
}

TEST(StatusLines, UnterminatedFieldsStopAtTheirEnd) {
  Block block(0, 0x378, 3);
  // 31 bytes fill offsets 8 to 38, so no zero ends the drive name; the output keeps 28 of them, so
  // the field ends at offset 36. Byte 39 is then set back to the flags.
  std::memset(block.bytes.data() + 8, 'A', 31);  // drive name runs into the flags
  block.bytes[39] = 0x80;
  // 12 bytes cover offsets 40 to 51 and the line keeps 10, so the revision field ends at offset 50
  // while the port at 52 stays intact.
  std::memset(block.bytes.data() + 40, 'R', 12);  // revision runs into the port
  const StatusLines lines = build_status_lines(block.bytes.data(), false, Language::English);
  EXPECT_EQ(std::string(lines.line2), "Drive: " + std::string(28, 'A'));
  EXPECT_EQ(std::string(lines.line1), "Driver: KSPARIDE.MPD " + std::string(10, 'R'));
}

}  // namespace
}  // namespace ks::ksconfig
