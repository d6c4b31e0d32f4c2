#include "media/serve.h"

#include <gtest/gtest.h>

namespace quillomar::media {
namespace {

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
    int64_t t = -1;
    EXPECT_EQ(parseHttpDate(c.text, &t), c.ok);
    if (c.ok) {
      EXPECT_EQ(t, c.seconds);
    }
  }
}

}  // namespace
}  // namespace quillomar::media
