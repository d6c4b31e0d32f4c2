// The program picks its WhatsApp library at start: the connector child unless
// WA_MOCK=1. The scripted connector stands in for the real one here.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "core/json.h"
#include "core/platform.h"
#include "support/server_process.h"

namespace quillomar::testing {
namespace {

json firstAccount(const ServerProcess& s) {
  auto r = s.get("/api/accounts");
  if (!r || r->status != 200) return json();
  auto j = parseJSON(r->body);
  return j && (*j)["accounts"].is_array() && !(*j)["accounts"].empty() ? (*j)["accounts"][0] : json();
}

json waitFor(const ServerProcess& s, const std::string& status) {
  json a;
  for (int i = 0; i < 200; ++i) {
    a = firstAccount(s);
    if (a.is_object() && a.value("status", "") == status) return a;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return a;
}

TEST(ConnectorStartup, WithoutMockTheAccountsTalkToTheConnector) {
  if (platform::findOnPath("node").empty()) GTEST_SKIP() << "node is not installed";
  ServerProcess s;
  auto a = waitFor(s, "scan_qr");
  ASSERT_EQ(a.value("status", ""), "scan_qr") << a.dump() << s.err();
  EXPECT_EQ(a["qr"].get<std::string>().rfind("data:image/png;base64,", 0), 0u);
}

TEST(ConnectorStartup, MockModeStartsNoConnector) {
  ServerProcess s({.env = {{"WA_MOCK", "1"}, {"QUILLOMAR_CONNECTOR", "/nonexistent/connector.mjs"}}});
  auto a = waitFor(s, "ready");
  ASSERT_EQ(a.value("status", ""), "ready") << a.dump();
  EXPECT_EQ(a.value("me", ""), "mock1");
}

TEST(ConnectorStartup, AMissingScriptShowsAsTheAccountsError) {
  ServerProcess s({.env = {{"QUILLOMAR_CONNECTOR", "/nonexistent/connector.mjs"}}});
  auto a = waitFor(s, "error");
  ASSERT_EQ(a.value("status", ""), "error") << a.dump();
  EXPECT_EQ(a["error"], "Quillomar cannot reach WhatsApp: its connector folder is missing. Install Quillomar again.");
}

}  // namespace
}  // namespace quillomar::testing
