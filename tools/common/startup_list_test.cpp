// Taking a program off the log-on start-up list, edited in place.
#include "tools/common/startup_list.h"

#include <gtest/gtest.h>

#include <string>

#include "tools/common/plain_text.h"

namespace {

std::string without(std::string list, const char* program) {
  list.push_back('\0');  // the NUL the edit keeps in place
  const std::size_t size = ks::setup::remove_program_entries(list.data(), list.size() - 1, program);
  EXPECT_EQ(list[size], '\0');
  return list.substr(0, size);
}

struct Edit {
  const char* list;
  const char* program;
  const char* expected;
};

class StartupList : public ::testing::TestWithParam<Edit> {};

TEST_P(StartupList, RemovesEveryEntryOfTheProgram) {
  EXPECT_EQ(without(GetParam().list, GetParam().program), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StartupList,
    ::testing::Values(
        // the middle of three entries: the first and third stay, one ";" between them
        Edit{"C:\\A\\one.exe;C:\\WINDOWS\\SYSTEM\\kssetup.exe;C:\\B\\three.exe", "kssetup",
             "C:\\A\\one.exe;C:\\B\\three.exe"},
        Edit{"C:\\WINDOWS\\SYSTEM\\kssetup.exe", "kssetup", ""},  // the only entry
        Edit{"kssetup.exe", "kssetup", ""},
        // the first entry goes from the start of the list: its separator stays
        Edit{"kssetup.exe;C:\\B\\two.exe", "kssetup", ";C:\\B\\two.exe"},
        Edit{"C:\\A\\one.exe;kssetupl.exe", "kssetup", "C:\\A\\one.exe"},  // the LS-120 twin matches too
        Edit{"kssetup.exe;a.exe;C:\\X\\kssetupl.exe;b.exe", "kssetup", ";a.exe;b.exe"},
        Edit{"C:\\A\\one.exe;C:\\B\\two.exe", "kssetup", "C:\\A\\one.exe;C:\\B\\two.exe"},  // none: unchanged
        Edit{"", "kssetup", ""},
        Edit{"a.exe;KSSETUP.EXE", "kssetup", "a.exe;KSSETUP.EXE"},  // names are compared exactly
        Edit{"a.exe;kssetup.EXE;b.exe", "kssetup", "a.exe;b.exe"},  // the extension in any case
        // an entry without ".exe" ends at its separator: the next entry's ".exe" is not its own
        Edit{"a.exe;C:\\kssetup;b.exe", "kssetup", "a.exe;b.exe"},
        Edit{"a.exe;kssetup", "kssetup", "a.exe"}));

TEST(StartupList, ALongListIsEditedWhole) {
  std::string head;
  while (head.size() < 600) head += "C:\\PROGRAMS\\TOOL" + std::to_string(head.size()) + ".exe;";
  const std::string tail = ";C:\\LAST\\final.exe";
  EXPECT_EQ(without(head + "C:\\WINDOWS\\SYSTEM\\kssetup.exe" + tail, "kssetup"),
            head.substr(0, head.size() - 1) + tail);
}

struct Join {
  const char* directory;
  const char* name;
  std::size_t size;
  const char* expected;  // nullptr: does not fit
};

class JoinPath : public ::testing::TestWithParam<Join> {};

TEST_P(JoinPath, JoinsWithABackslashOrRefuses) {
  char out[64];
  ASSERT_LE(GetParam().size, sizeof out);
  const bool joined = ks::text::join_path(out, GetParam().size, GetParam().directory, GetParam().name);
  EXPECT_EQ(joined, GetParam().expected != nullptr);
  EXPECT_STREQ(out, joined ? GetParam().expected : "");
}

INSTANTIATE_TEST_SUITE_P(Cases, JoinPath,
                         ::testing::Values(Join{"C:\\WINDOWS", "ksstatus.exe", 64, "C:\\WINDOWS\\ksstatus.exe"},
                                           Join{"C:\\W", "a.bc", 10, "C:\\W\\a.bc"},  // exactly fits with its NUL
                                           Join{"C:\\W", "a.bcd", 10, nullptr},
                                           Join{"C:\\WINDOWS", "", 64, "C:\\WINDOWS\\"}));

}  // namespace
