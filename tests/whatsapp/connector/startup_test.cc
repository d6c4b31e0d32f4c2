// The program picks its WhatsApp library at start: the connector child unless
// WA_MOCK=1. The scripted connector stands in for the real one, except where
// the compiled-in connector itself is run.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "core/json.h"
#include "core/platform.h"
#include "support/body.h"
#include "support/eventually.h"
#include "support/server_process.h"
#include "support/temp_dir.h"
#include "whatsapp/connector/bundle.h"

namespace quillomar::testing {
namespace {

json firstAccount(const ServerProcess& s) {
  auto r = s.get("/api/accounts");
  json accounts = r && r->status == 200 ? body(r)["accounts"] : json();
  return accounts.is_array() && !accounts.empty() ? accounts[0] : json();
}

std::string statusOf(const json& account) { return account.is_object() ? account.value("status", "") : ""; }

// The first account once it shows `status`, else the last one seen.
json accountWhen(const ServerProcess& s, const std::string& status) {
  return eventuallyValue([&] { return firstAccount(s); }, [&](const json& a) { return statusOf(a) == status; },
                         std::chrono::seconds(10), std::chrono::milliseconds(50));
}

// QUILLOMAR_CONNECTOR (the scripted one here) runs instead of the compiled-in
// connector, which is then not written at all.
TEST(ConnectorStartup, WithoutMockTheAccountsTalkToTheNamedConnector) {
  if (platform::findOnPath("node").empty()) GTEST_SKIP() << "node is not installed";
  TempDir cache;
  ServerProcess s({.env = {{"XDG_CACHE_HOME", cache.path()}}});
  auto a = accountWhen(s, "scan_qr");
  ASSERT_EQ(a.value("status", ""), "scan_qr") << a.dump() << s.err();
  EXPECT_EQ(a["qr"].get<std::string>().rfind("data:image/png;base64,", 0), 0u);
  EXPECT_FALSE(std::filesystem::exists(cache.path() + "/Quillomar"));
}

// The connector compiled into the program, run for real from the cache folder.
// Without a network it gets as far as WhatsApp's address and shows that
// failure, as a user who is offline sees it; with one, a QR code.
TEST(ConnectorStartup, TheCompiledConnectorRunsFromTheCacheFolder) {
  if (platform::findOnPath("node").empty()) GTEST_SKIP() << "node is not installed";
  TempDir cache;
  ServerProcess s({.env = {{"QUILLOMAR_CONNECTOR", ""}, {"XDG_CACHE_HOME", cache.path()}}});
  json a = eventuallyValue([&] { return firstAccount(s); }, [](const json& x) {
    std::string status = statusOf(x);
    return status != "" && status != "starting" && status != "connecting";
  }, std::chrono::seconds(30), std::chrono::milliseconds(50));
  std::string status = statusOf(a);
  ASSERT_TRUE(status == "error" || status == "scan_qr") << a.dump() << s.err();
  if (status == "error") {
    std::string error = a["error"].get<std::string>();
    EXPECT_EQ(error.find("the WhatsApp connector"), std::string::npos) << error;
    EXPECT_EQ(error.find("Quillomar cannot reach WhatsApp"), std::string::npos) << error;
  }

  const std::string folder = cache.path() + "/Quillomar";
  const std::string script = folder + "/" + whatsapp::connector::scriptFileName(whatsapp::connector::bundledScriptHash());
  struct stat st{};
  ASSERT_EQ(::stat(script.c_str(), &st), 0) << script;
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(size_t(st.st_size), whatsapp::connector::bundledScript().size());
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(ConnectorStartup, MockModeStartsNoConnectorAndWritesNone) {
  TempDir cache;
  ServerProcess s({.env = {{"WA_MOCK", "1"}, {"QUILLOMAR_CONNECTOR", ""}, {"XDG_CACHE_HOME", cache.path()}}});
  auto a = accountWhen(s, "ready");
  ASSERT_EQ(a.value("status", ""), "ready") << a.dump();
  EXPECT_EQ(a.value("me", ""), "mock1");
  EXPECT_FALSE(std::filesystem::exists(cache.path() + "/Quillomar"));
}

TEST(ConnectorStartup, AMissingOverrideShowsAsTheAccountsError) {
  ServerProcess s({.env = {{"QUILLOMAR_CONNECTOR", "/nonexistent/connector.mjs"}}});
  auto a = accountWhen(s, "error");
  ASSERT_EQ(a.value("status", ""), "error") << a.dump();
  EXPECT_EQ(a["error"], "Quillomar cannot reach WhatsApp: the connector that QUILLOMAR_CONNECTOR names does not exist.");
}

}  // namespace
}  // namespace quillomar::testing
