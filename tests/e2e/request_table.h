// Tables of requests sent with exactly the headers they list (no page header,
// no key unless listed), as a browser or another program on the machine
// would send them.
#pragma once
#include <gtest/gtest.h>
#include <httplib.h>

#include <vector>

namespace quillomar::testing {

// Sends each case (with name, method, path, headers and status) on a
// connection of its own, with `every` added to its headers, and checks the
// status; `check` then looks at the rest of the answer.
template <class Case, class Check>
void sendEach(int port, const std::vector<Case>& cases, Check check, const httplib::Headers& every = {}) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    httplib::Client cli("127.0.0.1", port);
    httplib::Request req;
    req.method = c.method;
    req.path = c.path;
    req.headers = c.headers;
    req.headers.insert(every.begin(), every.end());
    auto r = cli.send(req);
    ASSERT_TRUE(r) << httplib::to_string(r.error());
    EXPECT_EQ(r->status, c.status) << r->body;
    check(c, *r);
  }
}

}  // namespace quillomar::testing
