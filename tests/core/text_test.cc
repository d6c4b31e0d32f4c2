#include "core/text.h"

#include <gtest/gtest.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace quillomar {
namespace {

using std::nullopt;
using Maybe = std::optional<std::string>;

TEST(Base64, EncodesEveryPaddingLengthAndDecodesItBack) {
  struct Case { std::string bytes, text; };
  std::vector<Case> cases = {
      {"", ""},           {"f", "Zg=="},         {"fo", "Zm8="},
      {"foo", "Zm9v"},    {"foob", "Zm9vYg=="},  {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"}, {std::string("\0\xff\x10\xfb", 4), "AP8Q+w=="},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(base64Encode(c.bytes), c.text);
    EXPECT_EQ(base64DecodeStrict(c.text), c.bytes);
    EXPECT_EQ(base64DecodeSkippingSpace(c.text), c.bytes);
    EXPECT_EQ(base64DecodePrefix(c.text), c.bytes);
  }
}

TEST(Base64, EachDecoderKeepsItsOwnAcceptanceRule) {
  struct Case { std::string in; Maybe strict, skipping; std::string prefix; };
  std::vector<Case> cases = {
      {"Zm9vYg", nullopt, nullopt, "foo"},                 // cut short
      {"Zg=", nullopt, nullopt, ""},
      {"Z===", nullopt, nullopt, ""},                      // three "="
      {"Zm=v", nullopt, nullopt, ""},                      // data after "="
      {"Zg==Zm8=", nullopt, nullopt, "f"},                 // padding inside
      {"Zm9v\r\nYmFy", nullopt, "foobar", "foo"},         // wrapped line
      {" Zm9v\t", nullopt, "foo", ""},
      {"Zm9v!!!!", nullopt, nullopt, "foo"},
      {"Zm-_", nullopt, nullopt, ""},                      // URL alphabet
      {"Zh==", "f", "f", "f"},                             // stray low bits are dropped
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(base64DecodeStrict(c.in), c.strict);
    EXPECT_EQ(base64DecodeSkippingSpace(c.in), c.skipping);
    EXPECT_EQ(base64DecodePrefix(c.in), c.prefix);
  }
}

TEST(Hex, RoundTripsAndRejectsWhatIsNotHex) {
  EXPECT_EQ(hexEncode(std::string("\x00\x9f\xff", 3)), "009fff");
  EXPECT_EQ(hexDecode("009FfF"), std::string("\x00\x9f\xff", 3));
  EXPECT_EQ(hexDecode(""), "");
  for (const char* bad : {"0", "0g", " 00", "+1"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(hexDecode(bad), nullopt);
  }
}

TEST(UTF8, InvalidSequencesReadAsSingleBadBytes) {
  struct Case { const char* name; std::string in; std::vector<int32_t> cps; };
  std::vector<Case> cases = {
      {"one to four bytes", "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", {'a', 0xE9, 0x20AC, 0x1F600}},
      {"stray continuation", "\x80" "a", {-1, 'a'}},
      {"overlong two bytes", "\xC0\xAF", {-1, -1}},
      {"overlong three bytes", "\xE0\x80\xAF", {-1, -1, -1}},
      {"overlong four bytes", "\xF0\x80\x80\xAF", {-1, -1, -1, -1}},
      {"surrogate", "\xED\xA0\x80", {-1, -1, -1}},
      {"above U+10FFFF", "\xF4\x90\x80\x80", {-1, -1, -1, -1}},
      {"never a lead byte", "\xF5\x80", {-1, -1}},
      {"cut short", "\xE2\x82", {-1, -1}},
      {"lead byte before ASCII", "\xC3" "a", {-1, 'a'}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<int32_t> got;
    for (size_t i = 0; i < c.in.size();) got.push_back(nextCodePoint(c.in, i));
    EXPECT_EQ(got, c.cps);
    bool valid = std::find(c.cps.begin(), c.cps.end(), -1) == c.cps.end();
    EXPECT_EQ(validUTF8(c.in), valid);
    std::string kept;
    for (int32_t cp : c.cps)
      if (cp >= 0) appendUTF8(kept, cp);
    EXPECT_EQ(dropInvalidUTF8(c.in), kept);
  }
}

TEST(UTF8, EncodesEachLengthBoundary) {
  for (int32_t cp : {0x00, 0x7F, 0x80, 0x7FF, 0x800, 0xFFFF, 0x10000, 0x10FFFF}) {
    SCOPED_TRACE(cp);
    std::string s;
    appendUTF8(s, cp);
    size_t i = 0;
    EXPECT_EQ(nextCodePoint(s, i), cp);
    EXPECT_EQ(i, s.size());
  }
}

TEST(UTF8, CutsAfterCodePointsNotBytes) {
  struct Case { std::string in; size_t max; std::string want; };
  std::vector<Case> cases = {
      {"a\xC3\xA9\xE2\x82\xAC", 2, "a\xC3\xA9"},
      {"a\xC3\xA9\xE2\x82\xAC", 3, "a\xC3\xA9\xE2\x82\xAC"},
      {"\xFF\xFF" "abc", 3, "\xFF\xFF" "a"},  // an invalid byte counts as one
  };
  for (auto& c : cases) {
    std::string s = c.in;
    cutToCodePoints(s, c.max);
    EXPECT_EQ(s, c.want);
  }
  EXPECT_EQ(countCodePoints("a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"), 4u);
}

TEST(WhiteSpace, AsciiAndUnicodeRulesDifferOnlyBeyondAscii) {
  struct Case { std::string in, ascii, unicode; };
  std::vector<Case> cases = {
      {" \t\n\v\f\rx y\r\n", "x y", "x y"},
      {"\xC2\xA0x\xC2\xA0", "\xC2\xA0x\xC2\xA0", "x"},           // no-break space
      {"\xE3\x80\x80x", "\xE3\x80\x80x", "x"},                     // ideographic space
      {"\xE2\x80\x8Bx", "\xE2\x80\x8Bx", "\xE2\x80\x8Bx"},       // zero-width space is not one
      {"\x1Cx\x1F", "\x1Cx\x1F", "\x1Cx\x1F"},                     // nor are the separators
      {" \xC2x\xE2\x80 ", "\xC2x\xE2\x80", "\xC2x\xE2\x80"},     // invalid bytes stay
      {" \xC2\xA0 ", "\xC2\xA0", ""},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(trimAsciiSpace(c.in), c.ascii);
    EXPECT_EQ(trimUnicodeSpace(c.in), c.unicode);
    EXPECT_EQ(onlyAsciiSpace(c.in), c.ascii.empty());
    EXPECT_EQ(onlyUnicodeSpace(c.in), c.unicode.empty());
  }
  EXPECT_EQ(trimUnicodeSpaceLeft("\xC2\xA0 x "), "x ");
}

TEST(WhiteSpace, UnicodeRuleIsTheWhiteSpaceProperty) {
  for (int32_t cp = 0; cp <= 0x10FFFF; ++cp)
    ASSERT_EQ(isUnicodeSpace(cp), bool(u_isUWhiteSpace(cp))) << std::hex << cp;
  EXPECT_FALSE(isUnicodeSpace(-1));
}

TEST(LetterCase, OnlyAsciiLettersChange) {
  EXPECT_EQ(asciiLower("Content-TYPE \xC3\x84\xC3\xA4"), "content-type \xC3\x84\xC3\xA4");
  EXPECT_TRUE(asciiEqualNoCase("Transfer-Encoding", "transfer-encoding"));
  EXPECT_FALSE(asciiEqualNoCase("\xC3\x84", "\xC3\xA4"));
  EXPECT_FALSE(asciiEqualNoCase("Expect", "Expects"));
}

}  // namespace
}  // namespace quillomar
