// How the own window looks and how big it is: the pure rules shared by the
// Windows and the Linux window, so both follow the same table of values.
#pragma once
#include <optional>
#include <string>

namespace quillomar::window {

inline constexpr const char* kWindowTitle = "Quillomar v" QUILLOMAR_VERSION " by Ovenbird Studio";

enum class Theme { light, dark };

#ifdef _WIN32
// The user's app theme: AppsUseLightTheme under HKCU's Personalize key; dark
// only when that value exists and is 0.
Theme systemTheme();
#endif

// The window's background before the page paints, as ARGB hex text.
std::string pageBackground(Theme t);

struct TitleBarLook {
  unsigned colour;  // 0x00BBGGRR, used for the caption and its text alike
  int darkFlag;
};
TitleBarLook titleBarLook(Theme t);

// The system DPI when it is plausible (96 to 960), else 96.
int usableDpi(int systemDpi);

struct WorkArea {
  int width, height;
};
struct WindowSize {
  int width, height, minWidth, minHeight;
  bool operator==(const WindowSize&) const = default;
};
// The window's size at the DPI; without a work area, the defaults.
WindowSize windowSize(std::optional<WorkArea> work, int dpi);

// The argument list with the argument appended unless one of its
// space-separated fields is that argument already.
std::string withBrowserArg(const std::string& list, const std::string& arg);

}  // namespace quillomar::window
