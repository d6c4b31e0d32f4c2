// Checks that requests whose writes the database refuses answer the failure.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/body.h"
#include "support/server_process.h"

namespace quillomar::testing {

struct WriteRequest {
  std::string method, path, body;
};

// Each request answers 500 with an error text: a storage failure is no fault
// of the request, and never a success.
inline void expectStorageFailures(ServerProcess& server, const std::vector<WriteRequest>& requests) {
  for (const auto& w : requests) {
    SCOPED_TRACE(w.method + " " + w.path + " " + w.body);
    auto r = server.send(w.method, w.path, w.body);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 500) << r->body;
    EXPECT_TRUE(body(r)["error"].is_string()) << r->body;
  }
}

}  // namespace quillomar::testing
