/*
 * Feeds phone cells, free text and country codes to the helpers of contacts/phone.h and compares
 * the answers with fixed ones. normalizePhone refuses a number by returning an empty string, so an
 * empty expected value in its table means refused. The table loops name the running case in a
 * scoped trace, which tells failures apart. The tests share no state and can run in any order.
 */
#include "contacts/phone.h"

#include <gtest/gtest.h>

namespace quillomar::contacts {
namespace {

TEST(NormalizePhone, TableOfCases) {
  struct Case { std::string cc, raw, want, why; };
  // With code 60, 601234567 has only 7 digits after the 60, so it is taken as a national number
  // and becomes 60601234567, while 60123456789 has 9 after it and stays as it is.
  std::vector<Case> cases = {
      {"60", "012-345 6789", "60123456789", "trunk 0 replaced by the code"},
      {"60", "0060123456789", "60123456789", "international prefix 00"},
      {"60", "+60 12-345 6789", "60123456789", "plus sign"},
      {"60", "(+60) 123456789", "60123456789", "plus sign after a bracket"},
      {"60", "'+60123456789", "60123456789", "quote before the plus"},
      {"60", "60123456789", "60123456789", "9 national digits hold the code"},
      {"60", "123456789", "60123456789", "code put in front"},
      {"60", "601234567", "60601234567", "too short to hold the code"},
      {"60", "6.01234567E+10", "", "spreadsheet guard"},
      {"60", "6.01234567E10", "60123456710", "no plus: guard does not apply"},
      {"60", "+44 20 7946 0000", "442079460000", "another country with plus"},
      {"65", "91234567", "6591234567", "Singapore national"},
      {"65", "6591234567", "6591234567", "Singapore with code"},
      {"7", "79161234567", "79161234567", "code not in the table, 10 after it"},
      {"7", "9161234567", "79161234567", "code not in the table, put in front"},
      {"", "0123456789", "", "national number without a country code"},
      {"", "60123456789", "60123456789", "no country code, taken as holding one"},
      {"", "+60123456789", "60123456789", "no country code, plus sign"},
      {"60", "", "", "empty"},
      {"60", "   \t ", "", "blank"},
      {"", "", "", "empty without a code"},
      {"", "+1234567", "", "7 digits rejected"},
      {"", "+12345678", "12345678", "8 digits accepted"},
      {"", "+123456789012345", "123456789012345", "15 digits accepted"},
      {"", "+1234567890123456", "", "16 digits rejected"},
      {"60", "\xC2\xA0+60123456789\xC2\xA0", "60123456789", "non-breaking spaces trimmed"},
      {"60", "00", "", "only the prefix"},
      {"60", "\xD9\xA1\xD9\xA2\xD9\xA3", "", "Arabic-Indic digits are not digits"},
      {"", "+60e123456789", "60123456789", "international number is not caught by the guard"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.why + " [" + c.cc + "] " + c.raw);
    // The cell goes first and the country code second, the reverse of the table's columns; both
    // are strings, so a swap would still compile.
    EXPECT_EQ(normalizePhone(c.raw, c.cc), c.want);
  }
}

TEST(DigitsOnly, KeepsAsciiDigitsOnly) {
  EXPECT_EQ(digitsOnly("+60 (12) 345-6789"), "60123456789");
  // A hex escape takes in every hex digit that follows, so the literal is split to keep the 2 out
  // of the escape before it.
  EXPECT_EQ(digitsOnly("\xD9\xA1" "2\xEF\xBC\x93"), "2");  // Arabic-Indic and full-width digits
  EXPECT_EQ(digitsOnly(""), "");
}

TEST(MaskNumbers, ReplacesEveryLongDigitRun) {
  struct Case { std::string in, want; };
  // Six digits stay, while seven are masked down to the last four: 1234567 becomes an ellipsis and
  // 4567.
  std::vector<Case> cases = {
      {"code 123456 here", "code 123456 here"},
      {"call +60 (12) 345-6789 now", "call \xE2\x80\xA6" "6789 now"},
      {"a 60123456789 and 44.20.7946.0000.", "a \xE2\x80\xA6" "6789 and \xE2\x80\xA6" "0000."},
      {"1234567", "\xE2\x80\xA6" "4567"},
      {"12 - - 34567", "12 - - 34567"},  // three separators break the run
      {"", ""},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(maskNumbers(c.in), c.want);
  }
}

TEST(PhoneFinder, MatchHoldsSevenDigitsAtLeast) {
  EXPECT_TRUE(re2::RE2::PartialMatch("x +1 234 567 y", phoneFinder()));
  EXPECT_FALSE(re2::RE2::PartialMatch("x 123 456 y", phoneFinder()));
}

}  // namespace
}  // namespace quillomar::contacts
