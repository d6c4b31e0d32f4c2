// The page files compiled into the binary from web/ at build time.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillomar::ui {

struct EmbeddedFile {
  std::string_view name;
  std::string_view data;
};

const std::vector<EmbeddedFile>& embeddedFiles();
std::optional<std::string_view> embedded(std::string_view name);

}  // namespace quillomar::ui
