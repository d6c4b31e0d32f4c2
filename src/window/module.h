// The Linux window's module: GTK and WebKitGTK live in "quillomar-window.so"
// beside the program, loaded by the window child alone, so the server process
// never maps the toolkit. One C entry point; the host gives it what needs the
// program's own code (the page icon, the profile repair).
#pragma once
#include <cstddef>

extern "C" {

// Raised whenever the structure below changes, so a module left over from
// another version is refused instead of misread.
#define QUILLOMAR_WINDOW_ABI 1

struct QuillomarWindowHost {
  int abi;
  const char* url;
  int developerTools;
  const char* icon;  // the page icon as SVG
  size_t iconSize;
  // Makes the profile folder and clears an old microphone block in it; the
  // folder, or "" for none. Called once the display is known to work.
  const char* (*prepareProfile)(void* ctx);
  void* ctx;
};

enum QuillomarWindowEnd { QUILLOMAR_WINDOW_CLOSED = 0, QUILLOMAR_WINDOW_NONE = 1 };

typedef int (*QuillomarWindowRun)(const QuillomarWindowHost* host);
}

namespace quillomar::window {

inline constexpr const char* kWindowModuleFile = "quillomar-window.so";
inline constexpr const char* kWindowModuleEntry = "quillomar_window_run";

}  // namespace quillomar::window
