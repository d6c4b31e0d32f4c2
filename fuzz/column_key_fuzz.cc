// Column headers of imported files become variable names: the key must be
// valid UTF-8 with single inner underscores only, whatever the header.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "contacts/text.h"
#include "core/text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quillomar;
  using namespace quillomar::contacts;
  std::string key = columnKey(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!key.empty() && (key.front() == '_' || key.back() == '_')) std::abort();
  if (key.find("__") != std::string::npos) std::abort();
  for (size_t i = 0; i < key.size();)
    if (nextCodePoint(key, i) < 0) std::abort();
  return 0;
}
