// Reading an HTTP answer's body in tests.
#pragma once
#include <httplib.h>

#include "core/json.h"

namespace quillomar::testing {

// The answer's body as JSON; null when there is no answer or it is not JSON.
inline json body(const httplib::Result& r) {
  if (!r) return json();
  auto j = parseJSON(r->body);
  return j ? *j : json();
}

}  // namespace quillomar::testing
