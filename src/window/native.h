// The window child's own work: one desktop window with an embedded browser
// showing the local page (WebView2 on Windows, WebKitGTK on Linux).
#pragma once
#include <string>

#include "core/result.h"

namespace quillomar::window {

inline constexpr const char* kNoOwnWindow = "no own window on this system";

// Shows the page until the window closes. An error means no window could be
// had at all (no runtime, no display); the caller then exits with status 3.
Status nativeWindow(const std::string& url);

#ifdef _WIN32
// Whether this build holds the WebView2 window at all; without it the window
// child could only end with status 3, so none is started.
bool nativeWindowBuilt();
#endif

// Whether a page address belongs to the window's own page (same scheme, host
// and port as the local address the window was given): only that page may
// use the microphone or the window's functions.
bool samePage(const std::string& pageUri, const std::string& localUrl);

// The scheme, host and port of an address: the window is given the page's
// address with its key, and its own page is everything of that origin.
std::string pageOrigin(const std::string& address);

// Whether a media request is granted without a prompt: the microphone alone,
// for the window's own page (the send screen's recorder depends on it).
bool grantsMedia(const std::string& pageUri, const std::string& localUrl, bool audio, bool video);

// The script that offers quillomarClose and quillomarWindowVersion to the page
// of that origin only; postMessage names the embedded browser's function that
// hands a text to the window.
std::string pageFunctionsScript(const std::string& origin, const std::string& postMessage);

}  // namespace quillomar::window
