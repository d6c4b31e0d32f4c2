// Route bodies arrive from outside: parsing and re-serialising must never crash.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto v = quillomar::parseJSON(std::string_view(reinterpret_cast<const char*>(data), size));
  if (v) (void)quillomar::jsonText(quillomar::ojson(*v));
  return 0;
}
