// Showing the page: the own window (a child process of this executable), else
// a browser in application mode, else the default browser.
#pragma once
#include <functional>
#include <string>

namespace quillomar::window {

using PageLoaded = std::function<bool()>;

// "http://127.0.0.1:" and 1 to 5 ASCII digits, nothing else.
bool localPage(const std::string& url);
void showApp(const std::string& url, PageLoaded loaded = nullptr);
// Opens any address in the default browser after 500 ms, without waiting.
void openBrowser(const std::string& address);
// The system's microphone privacy settings address; empty where the system
// has none to open.
std::string microphoneSettingsAddress();
// The window child: true when this process was started as one (it then ran
// the window); exits with 2 for a bad address and 3 when no window can be had.
bool viewerMain(int argc, char** argv);

}  // namespace quillomar::window
