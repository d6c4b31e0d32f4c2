/*
 * Pins the text rules behind contact tags, CSV downloads and imported column names by comparing
 * whole results. Tables of inputs drive the splitter, the CSV text and the column keys, and a
 * trace names the input that failed. The CSV expectations begin with a UTF-8 byte order mark and
 * end each row with a newline, so they fix the bytes of the file and not just its fields.
 */
#include "contacts/tags.h"

#include <gtest/gtest.h>

#include "contacts/csv_writer.h"
#include "contacts/text.h"

namespace quillomar::contacts {
namespace {

using Tags = std::vector<std::string>;

// Tags are compared without case and the first spelling stays, so "b, a, B" gives b and a. A tag
// is cut at 40 code points and not trimmed again: 39 x's, a space and y keep the space at the end.
TEST(SplitTags, Rules) {
  struct Case { std::string in; Tags want; };
  std::string forty(40, 'a');
  std::vector<Case> cases = {
      {"VIP; vip | New  customers,,", {"VIP", "New customers"}},
      {"", {}},
      {" , ; | ", {}},
      {"a,b;c|d", {"a", "b", "c", "d"}},
      {"  spaced\t\tout  ", {"spaced out"}},
      {forty + "bcd", {forty}},
      {std::string(39, 'x') + " y", {std::string(39, 'x') + " "}},
      // 41 code points of two bytes each: the cut never splits a character.
      {[] { std::string s; for (int i = 0; i < 41; ++i) s += "\xC3\xA9"; return s; }(),
       {[] { std::string s; for (int i = 0; i < 40; ++i) s += "\xC3\xA9"; return s; }()}},
      {"\xC3\x89t\xC3\xA9, \xC3\xA9t\xC3\xA9", {"\xC3\x89t\xC3\xA9"}},
      {"b, a, B", {"b", "a"}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(splitTags(c.in), c.want);
  }
}

// The apostrophe goes on before the quoting decision, so a field starting with a carriage return
// ends up as an apostrophe inside quotes. A leading tab gets the apostrophe but no quotes.
TEST(CsvWriter, GuardsFormulasAndQuotes) {
  struct Case { std::string field, want; };
  std::vector<Case> cases = {
      {"plain", "plain"},
      {"=1+1", "'=1+1"},
      {"+60123", "'+60123"},
      {"-5", "'-5"},
      {"@SUM(A1)", "'@SUM(A1)"},
      {"\tx", "'\tx"},
      {"\rx", "\"'\rx\""},
      {"a,b", "\"a,b\""},
      {"say \"hi\"", "\"say \"\"hi\"\"\""},
      {"two\nlines", "\"two\nlines\""},
      {" lead", "\" lead\""},
      {"", ""},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.field);
    EXPECT_EQ(csvText({{c.field}}), "\xEF\xBB\xBF" + c.want + "\n");
  }
  // The literal is split after the mark because a hex escape takes in following hex digits, and
  // the a would be one.
  EXPECT_EQ(csvText({{"a", "b"}, {"1", ""}}), "\xEF\xBB\xBF" "a,b\n1,\n");
}

TEST(SendCSV, SetsHeaders) {
  httplib::Response res;
  sendCSV(res, "contacts.csv", {{"phone"}});
  EXPECT_EQ(res.get_header_value("Content-Type"), "text/csv; charset=utf-8");
  EXPECT_EQ(res.get_header_value("Content-Disposition"), "attachment; filename=\"contacts.csv\"");
  EXPECT_EQ(res.body, "\xEF\xBB\xBF" "phone\n");
}

// A run of separators becomes one underscore and none is left at either end, so "  Mobile No.  "
// gives mobile_no and "#!?" gives an empty key.
TEST(ColumnKey, Normalises) {
  struct Case { std::string in, want; };
  std::vector<Case> cases = {
      {"Phone Number", "phone_number"},
      {"  Mobile No.  ", "mobile_no"},
      {"No. Tel", "no_tel"},
      {"WhatsApp #", "whatsapp"},
      {"__X__", "x"},
      {"#!?", ""},
      {"", ""},
      {"Nombor Telefon", "nombor_telefon"},
      {"手机号", "手机号"},
      {"\xC3\x89TAT Civil", "\xC3\xA9tat_civil"},          // ÉTAT -> état
      {"STRASSE \xE1\xBA\x9E", "strasse_\xC3\x9F"},           // capital sharp s lower-cases
      {"Caf\x65\xCC\x81 Name", "cafe\xCC\x81_name"},          // combining mark kept
      {"Phone\xC2\xA0\xC2\xA0Number", "phone_number"},       // non-breaking spaces are a run
      {"\xD9\xA1\xD9\xA2 col", "\xD9\xA1\xD9\xA2_col"},        // other scripts' digits kept
      {"\xCE\xA3\xCE\x99\xCE\xA3", "\xCF\x83\xCE\xB9\xCF\x82"},  // ΣΙΣ -> σις (final sigma)
      {"a\xE2\x84\xA2" "b", "a_b"},                          // a symbol separates
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(columnKey(c.in), c.want);
  }
}

}  // namespace
}  // namespace quillomar::contacts
