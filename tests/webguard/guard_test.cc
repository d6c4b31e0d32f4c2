/*
 * Hands hand-built requests straight to the guard's functions, with no server running, and
 * compares each answer with the one expected. One table covers the checks on where a request comes
 * from, the other the checks on the key it carries. Every table row is independent of the others,
 * and its name goes into the trace so that a failure tells which request went wrong.
 */
#include "webguard/guard.h"

#include <gtest/gtest.h>

namespace quillomar::webguard {
namespace {

// Rows fill Request by position: method, path, Host, Origin, fetch site and the custom header's
// value. In local mode the Host rule holds for page paths too, while the custom header and the
// cross-site rule bind only paths under /api/: a POST to /index.html passes without the header,
// and so does a cross-site load of "/".
TEST(Guard, Decisions) {
  struct Case {
    std::string name;
    Request req;
    bool local;
    int status;  // 200 when allowed
    std::string message;
  };
  // The text holds "<port>" literally; the guard does not fill in the 3000 it is given below.
  const std::string hostOnly = "Forbidden: open this page as http://127.0.0.1:<port>";
  std::vector<Case> cases = {
      {"page GET", {"GET", "/api/contacts", "127.0.0.1:3000", "", "", ""}, true, 200, ""},
      {"localhost in capitals", {"GET", "/", "LOCALHOST:3000", "", "", ""}, true, 200, ""},
      {"host without port", {"GET", "/", "127.0.0.1", "", "", ""}, true, 403, hostOnly},
      {"other port", {"GET", "/", "127.0.0.1:3001", "", "", ""}, true, 403, hostOnly},
      {"rebinding host", {"GET", "/api/contacts", "evil.example:3000", "", "", ""}, true, 403, hostOnly},
      {"any host outside local mode", {"GET", "/api/contacts", "evil.example:3000", "", "", ""}, false, 200, ""},
      {"POST without header", {"POST", "/api/quit", "127.0.0.1:3000", "", "", ""}, true, 403, "Forbidden"},
      {"POST with header", {"POST", "/api/quit", "127.0.0.1:3000", "", "", "1"}, true, 200, ""},
      {"POST header other value", {"POST", "/api/quit", "127.0.0.1:3000", "", "", "true"}, true, 403, "Forbidden"},
      {"DELETE without header", {"DELETE", "/api/contacts/1", "127.0.0.1:3000", "", "", ""}, true, 403, "Forbidden"},
      {"HEAD needs no header", {"HEAD", "/api/media/x", "127.0.0.1:3000", "", "", ""}, true, 200, ""},
      {"POST to a page path", {"POST", "/index.html", "127.0.0.1:3000", "", "", ""}, true, 200, ""},
      {"same origin", {"POST", "/api/wake", "127.0.0.1:3000", "http://127.0.0.1:3000", "", "1"}, true, 200, ""},
      {"https origin", {"GET", "/api/contacts", "127.0.0.1:3000", "https://127.0.0.1:3000", "", ""}, true, 200, ""},
      {"foreign origin", {"POST", "/api/wake", "127.0.0.1:3000", "http://evil.example", "", "1"}, true, 403, "Forbidden"},
      {"origin differs in case from host", {"GET", "/api/x", "LOCALHOST:3000", "http://localhost:3000", "", ""}, true, 403, "Forbidden"},
      {"null origin", {"GET", "/api/contacts", "127.0.0.1:3000", "null", "", ""}, true, 403, "Forbidden"},
      {"cross-site fetch", {"GET", "/api/contacts", "127.0.0.1:3000", "", "cross-site", ""}, true, 403, "Forbidden"},
      {"same-site fetch", {"GET", "/api/contacts", "127.0.0.1:3000", "", "same-site", ""}, true, 403, "Forbidden"},
      {"typed address", {"GET", "/api/contacts", "127.0.0.1:3000", "", "none", ""}, true, 200, ""},
      {"same-origin fetch", {"GET", "/api/contacts", "127.0.0.1:3000", "", "same-origin", ""}, true, 200, ""},
      {"cross-site page load is allowed", {"GET", "/", "127.0.0.1:3000", "", "cross-site", ""}, true, 200, ""},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto d = check(c.req, c.local, "3000");
    EXPECT_EQ(d.allowed, c.status == 200);
    EXPECT_EQ(d.status, c.status);
    EXPECT_EQ(d.message, c.message);
  }
}

// The wrong values differ in length or only in the last letter. A comparison that stopped at the
// shorter length would let "secret2" or the empty password through.
TEST(Guard, PasswordComparison) {
  EXPECT_TRUE(samePassword("secret", "secret"));
  EXPECT_FALSE(samePassword("", "secret"));
  EXPECT_FALSE(samePassword("secreT", "secret"));
  EXPECT_FALSE(samePassword("secret2", "secret"));
}

// KeyRequest is filled by position too: method, path, whether the address carries a key, that key,
// the Cookie header and the Authorization header. A key in the address decides before a cookie
// does, and it counts only on a GET of "/", where the answer is setCookie rather than pass.
TEST(Guard, KeyDecisions) {
  // Both keys are 64 characters long, so the wrong one has to be refused for its content and not
  // its length.
  const std::string key(64, 'k'), other(64, 'o');
  struct Case {
    const char* name;
    KeyRequest req;
    KeyDecision want;
  } cases[] = {
      {"nothing", {"GET", "/"}, KeyDecision::refuse},
      {"bearer", {"GET", "/api/contacts", false, "", "", "Bearer " + key}, KeyDecision::pass},
      {"bearer in other case, spaces", {"GET", "/", false, "", "", "bearer  " + key + " "}, KeyDecision::pass},
      {"basic is not the key", {"GET", "/", false, "", "", "Basic " + key}, KeyDecision::refuse},
      {"cookie", {"GET", "/", false, "", "x=1; quillomar_key=" + key}, KeyDecision::pass},
      {"quoted cookie", {"GET", "/", false, "", "quillomar_key=\"" + key + "\""}, KeyDecision::pass},
      {"cookie of a like name", {"GET", "/", false, "", "my_quillomar_key=" + key}, KeyDecision::refuse},
      {"empty key cookie", {"GET", "/", false, "", "quillomar_key="}, KeyDecision::refuse},
      {"key in the address", {"GET", "/", true, key}, KeyDecision::setCookie},
      {"wrong key in the address beats a cookie", {"GET", "/", true, other, "quillomar_key=" + key}, KeyDecision::refuse},
      {"key in the address of a post", {"POST", "/", true, key}, KeyDecision::refuse},
      {"key in the address of another path", {"GET", "/api/contacts", true, key}, KeyDecision::refuse},
      {"proof needs no key", {"GET", "/api/proof"}, KeyDecision::pass},
      {"only the proof's GET", {"POST", "/api/proof"}, KeyDecision::refuse},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(checkKey(c.req, key), c.want);
  }
  // No key at all (the random source failed): nobody gets in.
  EXPECT_EQ(checkKey({"GET", "/", false, "", "quillomar_key="}, ""), KeyDecision::refuse);
  // The key sent and the key expected are both empty here, so a plain comparison would find them
  // equal; the empty expected key has to be refused before that.
  EXPECT_EQ(checkKey({"GET", "/", true, ""}, ""), KeyDecision::refuse);
}

}  // namespace
}  // namespace quillomar::webguard
