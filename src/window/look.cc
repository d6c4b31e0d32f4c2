#include "window/look.h"

#include <algorithm>
#include <sstream>

namespace quillomar::window {

std::string pageBackground(Theme t) { return t == Theme::dark ? "FF101512" : "FFF3F5F2"; }

TitleBarLook titleBarLook(Theme t) {
  if (t == Theme::dark) return {0x001C2019, 1};
  return {0x00FFFFFF, 0};
}

int usableDpi(int systemDpi) { return systemDpi >= 96 && systemDpi <= 960 ? systemDpi : 96; }

WindowSize windowSize(std::optional<WorkArea> work, int dpi) {
  auto at = [dpi](int base) { return base * dpi / 96; };
  const int width = at(1080), height = at(1352), minWidth = at(760), minHeight = at(520), margin = at(16);
  WindowSize s{width, height, 0, 0};
  if (work) {
    int w = work->width - margin;
    s.width = w < 320 || w >= width ? width : w;
    int h = work->height - margin;
    s.height = h >= 240 && h < height ? h : height;
  }
  s.minWidth = std::min(s.width, minWidth);
  s.minHeight = std::min(s.height, minHeight);
  return s;
}

std::string withBrowserArg(const std::string& list, const std::string& arg) {
  std::istringstream fields(list);
  for (std::string f; fields >> f;)
    if (f == arg) return list;
  std::string out = list + " " + arg;
  const char* ws = " \t\r\n\v\f";
  auto b = out.find_first_not_of(ws);
  if (b == std::string::npos) return "";
  return out.substr(b, out.find_last_not_of(ws) - b + 1);
}

}  // namespace quillomar::window
