#include "core/app.h"

#include <chrono>
#include <cstdlib>

#include "core/platform.h"

namespace quillomar {
namespace {
std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}
}  // namespace

Config configFromEnv() {
  Config c;
  if (auto p = env("PORT"); !p.empty()) c.port = p;
  if (!kRelease) {
    if (auto h = env("HOST"); !h.empty()) c.host = h;
  }
  c.password = env("APP_PASSWORD");
  c.dataDir = env("DATA_DIR");
  c.localMode = kRelease || c.host == "127.0.0.1" || c.host == "localhost";
  c.mock = env("WA_MOCK") == "1";
  c.mockBan = env("MOCK_BAN");
  c.mockFail = env("MOCK_FAIL") == "1";
  c.mockSendLog = env("MOCK_SEND_LOG");
  c.node = env("QUILLOMAR_NODE");
  c.connector = platform::envVar("QUILLOMAR_CONNECTOR");
  c.keepRunning = !env("KEEP_RUNNING").empty();
  c.noBrowser = !env("NO_BROWSER").empty();
  c.restart = !env("QUILLOMAR_RESTART").empty();
  c.windowOff = platform::envVar("QUILLOMAR_WINDOW") == "0";
  if (!kRelease) {
    c.updateServer = platform::envVar("QUILLOMAR_SERVER");
    c.updateKeys = platform::envVar("QUILLOMAR_UPDATE_KEYS");
  }
  return c;
}

int64_t nowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

int64_t nowSec() { return nowMs() / 1000; }

}  // namespace quillomar
