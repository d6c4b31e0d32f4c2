// Contact files are whatever the user picked: the CSV reader must give a table
// or its error, never a crash, and never a blank row.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "contacts/csv_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto table = quillomar::contacts::parseCSV(std::string_view(reinterpret_cast<const char*>(data), size));
  if (table.ok())
    for (auto& row : *table)
      if (row.empty()) std::abort();
  return 0;
}
