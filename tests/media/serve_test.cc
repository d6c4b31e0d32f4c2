/*
 * Checks the pure helpers behind serving a file, without a server: turning times into HTTP dates
 * and back, planning which byte ranges to answer, and building the download header. The tests
 * share no state and can run in any order. Each one walks a table of inputs and expected results.
 */
#include "media/serve.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace quillomar::media {
namespace {

// Reading accepts the three forms of one moment: the usual one, the one with a two-digit year,
// where 94 means 1994, and the C asctime form with its space-padded day. Impossible days, hours
// and months are refused, and so is text after the date.
TEST(HttpDate, WritesAndReadsTheFormsHttpAllows) {
  EXPECT_EQ(httpDate(784111777), "Sun, 06 Nov 1994 08:49:37 GMT");
  EXPECT_EQ(httpDate(0), "Thu, 01 Jan 1970 00:00:00 GMT");
  EXPECT_EQ(httpDate(1798675200), "Thu, 31 Dec 2026 00:00:00 GMT");
  struct Case {
    std::string text;
    bool ok;
    int64_t seconds;
  } cases[] = {
      {"Sun, 06 Nov 1994 08:49:37 GMT", true, 784111777},
      {"Sunday, 06-Nov-94 08:49:37 GMT", true, 784111777},
      {"Sun Nov  6 08:49:37 1994", true, 784111777},
      {"Thu, 29 Feb 2024 12:00:00 GMT", true, 1709208000},
      {"Thu, 30 Feb 2024 12:00:00 GMT", false, 0},
      {"Sun, 06 Nov 1994 25:49:37 GMT", false, 0},
      {"Sun, 06 Xyz 1994 08:49:37 GMT", false, 0},
      {"Sun, 06 Nov 1994 08:49:37 GMT trailing", false, 0},
      {"yesterday", false, 0},
      {"", false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Starts at a value no row expects, so a parser that reports success without writing a time is
    // caught.
    int64_t t = -1;
    EXPECT_EQ(parseHttpDate(c.text, &t), c.ok);
    if (c.ok) {
      EXPECT_EQ(t, c.seconds);
    }
  }
}

// The bytes asked for are added up before merging: 0-49 and 50-99 make exactly 100 and become one
// part, while 0-50 and 50-99 make 101 and fall back to the whole file.
TEST(PlanRanges, MergesPartsAndFallsBackToTheWholeFile) {
  using R = std::vector<std::pair<uint64_t, uint64_t>>;
  // Makes one-byte ranges step apart: list(16, 10) asks for 0-0, 10-10 and so on up to 150-150.
  auto list = [](int n, uint64_t step) {
    std::string h = "bytes=";
    for (int i = 0; i < n; ++i) h += (i ? "," : "") + std::to_string(i * step) + "-" + std::to_string(i * step);
    return h;
  };
  // A kParts row with an empty list skips the comparison of parts, but the checks on their number
  // and gaps still run.
  struct Case {
    const char* name;
    std::string header;
    uint64_t size;
    RangePlan::Answer answer;
    R parts;
  } cases[] = {
      {"open end", "bytes=0-", 100, RangePlan::kParts, {{0, 99}}},
      {"suffix longer than the file", "bytes=-500", 100, RangePlan::kParts, {{0, 99}}},
      {"halves add up to the file", "bytes=0-49,50-99", 100, RangePlan::kParts, {{0, 99}}},
      {"one byte asked twice is more than the file", "bytes=0-50,50-99", 100, RangePlan::kWhole, {}},
      {"unsatisfiable part dropped", "bytes=200-,0-9", 100, RangePlan::kParts, {{0, 9}}},
      {"nothing satisfiable", "bytes=200-,300-", 100, RangePlan::kUnsatisfiable, {}},
      {"empty file", "bytes=0-", 0, RangePlan::kUnsatisfiable, {}},
      {"other unit", "items=0-1", 100, RangePlan::kWhole, {}},
      {"sixteen parts", list(16, 10), 1000, RangePlan::kParts, {}},
      {"seventeen parts", list(17, 10), 1000, RangePlan::kWhole, {}},
      {"seventeen parts, two of them adjacent", list(16, 10) + ",151-151", 1000, RangePlan::kParts, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RangePlan p = planRanges(c.header, c.size);
    EXPECT_EQ(p.answer, c.answer);
    if (c.answer != RangePlan::kParts) {
      EXPECT_TRUE(p.parts.empty());
      continue;
    }
    // The limit counts merged parts: in the last row 151-151 joins 150-150, so seventeen requests
    // leave sixteen parts.
    ASSERT_LE(p.parts.size(), kMaxRangeParts);
    // Parts must be sorted with at least one byte between them; touching ones should have been
    // joined.
    for (size_t i = 1; i < p.parts.size(); ++i) EXPECT_GT(p.parts[i].first, p.parts[i - 1].last + 1);
    if (c.parts.empty()) continue;
    R got;
    for (const auto& r : p.parts) got.push_back({r.first, r.last});
    EXPECT_EQ(got, c.parts);
  }
}

// A plain name needs one quoted value. Any other gets a fallback with one underscore for each
// replaced character, however many bytes it has, followed by the exact name percent-encoded as
// UTF-8. Line breaks are replaced too, so a name cannot begin a new header.
TEST(AttachmentDisposition, QuotesAPlainNameAndEncodesAnyOther) {
  struct Case {
    std::string name, want;
  } cases[] = {
      {"Price list.pdf", R"(attachment; filename="Price list.pdf")"},
      {"semi;colon,comma.txt", R"(attachment; filename="semi;colon,comma.txt")"},
      // Neither may end the quoted value or start an escape.
      {"a\"b\\c.pdf", R"(attachment; filename="a_b_c.pdf"; filename*=UTF-8''a%22b%5Cc.pdf)"},
      {"100%.pdf", R"(attachment; filename="100_.pdf"; filename*=UTF-8''100%25.pdf)"},
      {"价格 é.pdf", R"(attachment; filename="__ _.pdf"; filename*=UTF-8''%E4%BB%B7%E6%A0%BC%20%C3%A9.pdf)"},
      {"emoji 😀.txt", R"(attachment; filename="emoji _.txt"; filename*=UTF-8''emoji%20%F0%9F%98%80.txt)"},
      {"line\r\nSet-Cookie: x", R"(attachment; filename="line__Set-Cookie: x"; filename*=UTF-8''line%0D%0ASet-Cookie%3A%20x)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(attachmentDisposition(c.name), c.want);
  }
}

}  // namespace
}  // namespace quillomar::media
