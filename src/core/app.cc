/*
 * Builds a Config by laying values from the environment over the struct's defaults, and reads the
 * system clock as Unix time in milliseconds or whole seconds.
 */
#include "core/app.h"

#include <chrono>

#include "core/platform.h"

namespace quillomar {

Config configFromEnv() {
  using platform::envVar;
  Config c;
  if (auto p = envVar("PORT"); !p.empty()) c.port = p;
  if (!kRelease) {
    if (auto h = envVar("HOST"); !h.empty()) c.host = h;
  }
  c.password = envVar("APP_PASSWORD");
  c.dataDir = envVar("DATA_DIR");
  c.localMode = kRelease || c.host == "127.0.0.1" || c.host == "localhost";
  c.mock = envVar("WA_MOCK") == "1";
  c.mockBan = envVar("MOCK_BAN");
  c.mockFail = envVar("MOCK_FAIL") == "1";
  c.mockSendLog = envVar("MOCK_SEND_LOG");
  c.node = envVar("QUILLOMAR_NODE");
  c.connector = envVar("QUILLOMAR_CONNECTOR");
  // Any non-empty value counts here, so KEEP_RUNNING=0 turns it on, unlike WA_MOCK, which must be
  // exactly 1.
  c.keepRunning = !envVar("KEEP_RUNNING").empty();
  c.noBrowser = !envVar("NO_BROWSER").empty();
  c.restart = !envVar("QUILLOMAR_RESTART").empty();
  c.windowOff = envVar("QUILLOMAR_WINDOW") == "0";
  if (!kRelease) {
    c.updateServer = envVar("QUILLOMAR_SERVER");
    c.updateKeys = envVar("QUILLOMAR_UPDATE_KEYS");
  }
  return c;
}

int64_t nowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

int64_t nowSec() { return nowMs() / 1000; }

}  // namespace quillomar
