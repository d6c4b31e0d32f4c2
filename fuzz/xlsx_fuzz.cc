// A workbook is a ZIP of XML parts from anywhere: the reader must refuse or
// read it within its caps, never crash. The caps are lowered so that a run
// stays within the fuzzer's memory limit.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "contacts/xlsx_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  quillomar::contacts::XlsxLimits limits{.maxUnpacked = size_t(16) << 20, .maxCells = 200'000};
  (void)quillomar::contacts::parseXLSX(std::string_view(reinterpret_cast<const char*>(data), size), limits);
  return 0;
}
