/*
 * Tests the settings reader on two levels. find_token and parse_hex are called directly on copies
 * of literal strings, because both upper-case their text in place. SettingsTest then loads the
 * driver once per settings text through the port-layer fixture, with nothing answering on the
 * printer ports. After each load it compares the adapter state fields and the set of standard
 * printer ports touched during discovery. The last test checks that FA turns a failed discovery
 * into STATUS_NO_SUCH_DEVICE while the configuration record is still filled.
 */
#include "driver/frame/settings.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "driver/frame/adapter_state.h"
#include "sim/bus/io_bus.h"
#include "tests/kit/port_layer_fixture.h"

namespace ksparide {
namespace {

TEST(FindToken, MatchesWhereATokenEndsAWordAndNowhereElse) {
  struct Case {
    const char* text;
    const char* token;
    std::uint8_t start;
    std::uint8_t expected;
  };
  // In "SSW" the match at position 0 fails on the second S, and the search goes on to the one at
  // 1, which ends the text at 3. "EPP- EPP1" has no EPP that ends a word, because '-' and '1'
  // follow both. In "EPP- EPP3 EPP" only the last one counts, and it ends the text at 13.
  const Case cases[] = {
      {"SW", "SW", kWholeText, 2},
      {"XSW", "SW", kWholeText, 3},         // tail of a longer word
      {"SSW", "SW", kWholeText, 3},         // rejected start, match resumes where it stopped
      {"SWX", "SW", kWholeText, kTokenNotFound},
      {"SFS", "SW", kWholeText, kTokenNotFound},
      {"SW SFS", "SFS", kWholeText, 6},
      {"EPPF", "EPP", kWholeText, kTokenNotFound},
      {"EPP- EPP1", "EPP", kWholeText, kTokenNotFound},
      {"EPP- EPP3 EPP", "EPP", kWholeText, 13},
      {"EPP EPPF", "EPPF", kWholeText, 8},
      {"P:3BC", "P:", kWholeText, 2},       // a colon token needs no separator
      {"SLOW P:", "P:", kWholeText, 7},
      {"EP", "EPP", kWholeText, kTokenNotFound},
      {"", "SW", kWholeText, kTokenNotFound},
      {"LS-120 COSM", "LS-120", 0, 6},
      {"XLS-120", "LS-120", 0, kTokenNotFound},
      {"XLS-120", "LS-120", 1, 7},
      {"LS-1200", "LS-120", 0, kTokenNotFound},
      {"AB", "B", 9, kTokenNotFound},        // start beyond the text
  };
  for (const Case& c : cases) {
    // The copy is writable, since find_token overwrites the letters with upper case; a literal
    // must not be written to.
    std::string text = c.text;
    EXPECT_EQ(find_token(text.data(), c.token, c.start), c.expected) << '"' << c.text << "\" / " << c.token;
  }
}

TEST(FindToken, UpperCasesTheWholeTextInPlace) {
  // '{' and '@' sit just above 'z' and just below 'A', so they show that only a..z change.
  std::string text = "kestral\x7B@ p:3bc";
  EXPECT_EQ(find_token(text.data(), "KESTRAL", kWholeText), kTokenNotFound);  // '{' follows
  EXPECT_EQ(text, "KESTRAL\x7B@ P:3BC");
}

TEST(FindToken, TokensBeyondPosition254AreNotReported) {
  // 300 X's put the token at 301, past what a uint8_t position can report beside the 0xFF marker.
  // 250 X's and a space put SW at 251..252, so 253 comes back.
  std::string text(300, 'X');
  text += " SW";
  EXPECT_EQ(find_token(text.data(), "SW", kWholeText), kTokenNotFound);
  text = std::string(250, 'X') + " SW";
  EXPECT_EQ(find_token(text.data(), "SW", kWholeText), 253);
}

TEST(ParseHex, ReadsDigitsUntilTheFirstOtherCharacterKeepingFour) {
  struct Case {
    const char* text;
    std::uint8_t position;
    std::uint16_t expected;
  };
  // "P:12345" keeps the last four digits, 2345. "P: 378" stops at the space, giving 0. "P:FG1"
  // stops at G after F. Position 9 lies past the text.
  const Case cases[] = {
      {"P:278", 2, 0x278}, {"P:0278", 2, 0x278}, {"P:1278", 2, 0x1278}, {"p:3bc", 2, 0x3BC},
      {"P:12345", 2, 0x2345}, {"P:", 2, 0}, {"P: 378", 2, 0}, {"P:FG1", 2, 0xF}, {"P:378", 9, 0},
  };
  for (const Case& c : cases) {
    std::string text = c.text;
    EXPECT_EQ(parse_hex(text.data(), c.position), c.expected) << c.text;
  }
}

// The standard printer port whose registers include `port`, else `port`.
std::uint16_t printer_port_of(std::uint16_t port) {
  // Each base covers its eight register addresses; for example 0x27A maps to 0x278.
  for (const std::uint16_t base : {0x378, 0x278, 0x3BC}) {
    if (port >= base && port < base + 8) return base;
  }
  return port;
}

// The options as HwFindAdapter reads them, with nothing on the printer ports.
class SettingsTest : public ks::test::PortLayerTest {};

TEST_F(SettingsTest, OptionsLandInTheAdapterState) {
  // kNoMode stands for mode_forced being 0, whatever forced_mode then holds.
  constexpr int kNoMode = -1;
  struct Case {
    const char* text;  // nullptr: no settings at all
    std::uint8_t fast_transfer;
    std::uint8_t software_writes;
    std::uint16_t search_slave;
    std::uint16_t epp_options;
    std::uint8_t ibm_port_mode;
    int forced_mode;
    std::set<std::uint16_t> ports_probed;
  };
  const std::set<std::uint16_t> all{0x378, 0x278, 0x3BC};
  // "XSW" sets software_writes because a token may end a longer word, while "SWX" does not. "SLOW"
  // clears fast_transfer from its default of 1. "FA" changes none of these fields. "P:1278" reads
  // as 0x1278, and "P: 378" reads as 0; the expected results probe all three ports for both.
  const Case cases[] = {
      {nullptr, 1, 0, 0, 0x0000, 0x00, kNoMode, all},
      {"", 1, 0, 0, 0x0000, 0x00, kNoMode, all},
      {"eppf", 1, 0, 0, 0x0001, 0x00, 10, all},
      {"EPPF", 1, 0, 0, 0x0001, 0x00, 10, all},
      {"EPP EPPF", 1, 0, 0, 0x0010, 0x00, 18, all},
      {"IBM EPP", 1, 0, 0, 0x0000, 0xFF, kNoMode, all},
      {"EPP- EPP3", 1, 0, 0, 0x8008, 0x00, 16, all},
      {"EPP-", 1, 0, 0, 0x8000, 0x00, kNoMode, all},
      {"BIDI SPP", 1, 0, 0, 0x0000, 0x00, 2, all},
      {"EPP5 EPP2 EPP1", 1, 0, 0, 0x0002, 0x00, 12, all},
      {"P:278", 1, 0, 0, 0x0000, 0x00, kNoMode, {0x278}},
      {"P:0278", 1, 0, 0, 0x0000, 0x00, kNoMode, {0x278}},
      {"P:1278", 1, 0, 0, 0x0000, 0x00, kNoMode, all},
      {"p:3bc", 1, 0, 0, 0x0000, 0x00, kNoMode, {0x3BC}},
      {"P: 378", 1, 0, 0, 0x0000, 0x00, kNoMode, all},
      {"XSW", 1, 1, 0, 0x0000, 0x00, kNoMode, all},
      {"SWX", 1, 0, 0, 0x0000, 0x00, kNoMode, all},
      {"SFS", 1, 0, 1, 0x0000, 0x00, kNoMode, all},
      {"slow sw sfs", 0, 1, 1, 0x0000, 0x00, kNoMode, all},
      {"FA", 1, 0, 0, 0x0000, 0x00, kNoMode, all},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text ? c.text : "(null)");
    // Every case starts from a fresh image, so the HwFindAdapter defaults read_settings expects
    // are back in place.
    reload_image();
    sim::AccessRecorder recorder;
    // The recorder is attached only around load_driver, so it collects just the port accesses of
    // discovery.
    bus.set_recorder(&recorder);
    load_driver(c.text);
    bus.set_recorder(nullptr);

    EXPECT_EQ(adapter.fast_transfer, c.fast_transfer);
    EXPECT_EQ(adapter.software_writes, c.software_writes);
    EXPECT_EQ(adapter.search_slave, c.search_slave);
    EXPECT_EQ(adapter.epp_options, c.epp_options);
    EXPECT_EQ(adapter.ibm_port_mode, c.ibm_port_mode);
    EXPECT_EQ(adapter.mode_forced != 0 ? int{adapter.forced_mode} : kNoMode, c.forced_mode);
    // A single probed port marks an accepted P: value, and then port_override is expected to hold
    // 0xFFFF; otherwise it is expected to be 0.
    EXPECT_EQ(adapter.port_override, c.ports_probed.size() == 1 ? 0xFFFF : 0);
    std::set<std::uint16_t> probed;
    for (const sim::Access& access : recorder.accesses()) probed.insert(printer_port_of(access.port));
    EXPECT_EQ(probed, c.ports_probed);
  }
}

TEST_F(SettingsTest, FailAbsentTurnsAFailedDiscoveryIntoNotFound) {
  struct Case {
    const char* text;
    ULONG status;
    std::uint8_t no_device;
  };
  // "sofa" ends in FA, so it counts as FA. In "FAST" an S follows the FA, so it does not count.
  for (const Case& c : {Case{"FA", STATUS_NO_SUCH_DEVICE, 0}, Case{"sofa", STATUS_NO_SUCH_DEVICE, 0},
                        Case{"FAST", STATUS_SUCCESS, 1}, Case{nullptr, STATUS_SUCCESS, 1}}) {
    reload_image();
    EXPECT_EQ(load_driver(c.text), c.status) << (c.text ? c.text : "(null)");
    EXPECT_EQ(adapter.no_device, c.no_device);
    // MaximumTransferLength is expected to be 0x10000 both when discovery is reported as not found
    // and when load_driver returns STATUS_SUCCESS.
    EXPECT_EQ(port.config().MaximumTransferLength, 0x10000u) << "the record is filled either way";
  }
  EXPECT_EQ(port.settings_after_find(), "");
}

}  // namespace
}  // namespace ksparide
