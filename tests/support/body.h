// Reading an HTTP answer's body in tests.
#pragma once
#include <gtest/gtest.h>
#include <httplib.h>

#include "core/json.h"

namespace quillomar::testing {

// The answer's body as JSON; null when there is no answer or it is not JSON.
inline json body(const httplib::Result& r) {
  if (!r) return json();
  auto j = parseJSON(r->body);
  return j ? *j : json();
}

// As body(), for an answer the test counts on: a missing answer, or one that
// is not JSON, fails the test there (and it goes on), showing what came.
inline json expectBody(const httplib::Result& r) {
  EXPECT_TRUE(r) << "no answer: " << httplib::to_string(r.error());
  if (!r) return json();
  auto j = parseJSON(r->body);
  EXPECT_TRUE(j.has_value()) << "not JSON: " << r->body;
  return j ? *j : json();
}

}  // namespace quillomar::testing
