#include "window/launcher.h"

#include <chrono>
#include <cstdlib>
#include <thread>

#include "core/platform.h"

namespace quillomar::window {

bool localPage(const std::string& url) {
  const std::string prefix = "http://127.0.0.1:";
  if (url.rfind(prefix, 0) != 0) return false;
  std::string port = url.substr(prefix.size());
  if (port.empty() || port.size() > 5) return false;
  for (char c : port)
    if (c < '0' || c > '9') return false;
  return true;
}

void openBrowser(const std::string& address) {
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  platform::openDefault(address);
}

void showApp(const std::string& url, PageLoaded) {
  if (!localPage(url)) return;
  openBrowser(url);
}

std::string microphoneSettingsAddress() {
#ifdef _WIN32
  return "ms-settings:privacy-microphone";
#else
  return "";
#endif
}

bool viewerMain(int argc, char** argv) {
  if (argc != 3 || std::string(argv[1]) != "--window") return false;
  if (!localPage(argv[2])) std::exit(2);
  std::exit(3);
}

}  // namespace quillomar::window
