// Showing the page: the own window (a child process of this executable), else
// a browser in application mode, else the default browser. Also the window
// child's entry point and the opener of any address in the default browser.
#pragma once
#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace quillomar::window {

using PageLoaded = std::function<bool()>;

// The waits of the chain and the program run as the window child; tests
// shorten the waits and put a stand-in in place of the child.
struct Launch {
  std::string windowProgram{};  // empty: this executable
  std::chrono::milliseconds pageWait{20000};
  std::chrono::milliseconds tick{200};
  std::chrono::milliseconds browserDelay{500};
  bool windowOff = false;  // only the default browser is tried
  // The page key: what opens the page opens it with the key, so the page
  // gets its cookie. The window child has it by its environment, which other
  // users cannot read, and not by its command line.
  std::string key{};
};

// The environment variable by which the window child gets the key.
inline constexpr const char* kKeyVariable = "QUILLOMAR_PAGE_KEY";
// The page's address with the key, `url` + "/?key=" + key; `url` alone
// without a key.
std::string keyedAddress(const std::string& url, const std::string& key);

// "http://127.0.0.1:" and 1 to 5 ASCII digits, nothing else.
bool localPage(const std::string& url);
// Does nothing for an address that is not a local page.
void showApp(const std::string& url, PageLoaded loaded = nullptr, const Launch& how = {});
// Whether the own window shows the page. Without a test it waits until the
// window closes; with one, until the test passes, the child ends, or pageWait.
bool ownWindow(const std::string& url, PageLoaded loaded, const Launch& how = {});
// Whether a browser in application mode could be started.
bool appModeBrowser(const std::string& url);
// The installed application-mode browsers, most preferred first.
std::vector<std::string> appModeCandidates();
// Opens any address in the default browser after the delay, without waiting
// for it and without reporting a failure.
void openBrowser(const std::string& address, std::chrono::milliseconds delay = std::chrono::milliseconds(500));
// The system's microphone privacy settings address; empty where the system
// has none to open.
std::string microphoneSettingsAddress();
// The window child: true when this process was started as one (it then ran
// the window); exits with 2 for a bad address and 3 when no window can be had.
bool viewerMain(int argc, char** argv);

}  // namespace quillomar::window
