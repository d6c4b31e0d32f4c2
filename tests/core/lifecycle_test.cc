/*
 * Checks by table when an idle process may look for work: no page is open, no wake holds it off,
 * and either the last page left at least 2 s ago or none came before the first wait ran out.
 */
#include "core/lifecycle.h"

#include <gtest/gtest.h>

namespace quillomar::lifecycle {
namespace {

TEST(IdleStop, WhenItMayLookForWork) {
  // Times are in milliseconds and 0 means never. A gap of 1'900 is too short and 2'000 is just
  // enough, so the limit itself counts.
  const int64_t now = 1'000'000'000;
  const int64_t by = now - 1;  // the first page's time is up
  struct Case {
    const char* name;
    IdleInput in;
    bool may;
  } cases[] = {
      {"a page is open", {1, now - 10'000, 0, now}, false},
      {"the last page left 1.9 s ago", {0, now - 1'900, 0, now}, false},
      {"the last page left 2 s ago", {0, now - 2'000, 0, now}, true},
      {"a wake holds it off", {0, now - 10'000, now + 1, now}, false},
      {"no page yet, none was opened", {0, 0, 0, now, 0}, false},
      {"no page yet, within the first wait", {0, 0, 0, now, now + 1}, false},
      {"no page came within the first wait", {0, 0, 0, now, by}, true},
      {"the first wait is up but a page is open", {1, 0, 0, now, by}, false},
      {"the first wait is up but a wake holds it off", {0, 0, now + 1, now, by}, false},
      {"a page came and left before the first wait was up", {0, now - 500, 0, now, now + 60'000}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(idleMayLookForWork(c.in), c.may) << c.name;
}

}  // namespace
}  // namespace quillomar::lifecycle
