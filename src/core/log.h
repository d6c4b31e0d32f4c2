// The one logger: "YYYY/MM/DD HH:MM:SS message" lines to standard error and,
// once the data folder is known, to quillomar.log as well.
#pragma once
#include <fmt/format.h>
#include <string>
#include <string_view>

namespace quillomar::log {

// Opens the log file (deleting it first when over 5 MiB). Returns false when it
// cannot be opened; logging then stays on standard error.
bool openFile(const std::string& path);
// Writes a line and a backtrace to the log when a fatal signal arrives.
void installCrashHandler();
void line(std::string_view message);
// Last four digits of a stranger's number, for log lines.
std::string tail4(std::string_view number);

template <class... Args>
void info(fmt::format_string<Args...> f, Args&&... args) {
  line(fmt::format(f, std::forward<Args>(args)...));
}

}  // namespace quillomar::log
