#include "tools/ksstatus/fa_token.h"

#include <gtest/gtest.h>

#include <string>

namespace ks::ksstatus {
namespace {

struct EditCase {
  const char* stored;
  bool dont_show;
  const char* written;
};

class FaTokenEdit : public testing::TestWithParam<EditCase> {};

TEST_P(FaTokenEdit, GivesTheValueToWrite) {
  char edited[kEditedCapacity];
  edit_fa_token(GetParam().stored, GetParam().dont_show, edited);
  EXPECT_STREQ(edited, GetParam().written);
}

INSTANTIATE_TEST_SUITE_P(
    Clicks, FaTokenEdit,
    testing::Values(EditCase{"EPP SW", true, "EPP SW FA"}, EditCase{"", true, " FA"},
                    EditCase{"EPP FA SW", true, "EPP FA SW"},       // already there: unchanged
                    EditCase{"EPP FA SW", false, "EPP SW"},
                    EditCase{"EPP FA", false, "EPP "},              // FA ends the text: its space stays
                    EditCase{"FA", false, ""},
                    EditCase{"FA,SW", false, "SW"},                 // whatever follows FA goes with it
                    EditCase{"EPP SW", false, "EPP SW"},            // nothing to remove
                    EditCase{"fa EPP", false, "fa EPP"},            // the search is case-sensitive
                    EditCase{"fa EPP", true, "fa EPP FA"},
                    EditCase{"XFAX FA", false, "X FA"}));          // the first occurrence, inside a word too

TEST(FaTokenEdit, ALongestStoredValueStillGetsItsToken) {
  const std::string stored(255, 'S');
  char edited[kEditedCapacity];
  edit_fa_token(stored.c_str(), true, edited);
  EXPECT_EQ(std::string(edited), stored + " FA");
}

}  // namespace
}  // namespace ks::ksstatus
