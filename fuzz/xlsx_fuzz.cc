// A workbook is a ZIP of XML parts from anywhere: the reader must refuse or
// read it within its caps, never crash. The caps are lowered so that a run
// stays within the fuzzer's memory limit. Each input is also read with the
// sheet cut into tiny pieces, which must give the same table or the same
// refusal as reading it whole.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "contacts/xlsx_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  quillomar::contacts::XlsxLimits whole{.maxUnpacked = size_t(16) << 20, .maxCells = 200'000};
  auto a = quillomar::contacts::parseXLSX(bytes, whole);
  quillomar::contacts::XlsxLimits pieces = whole;
  pieces.minPiece = 64;
  auto b = quillomar::contacts::parseXLSX(bytes, pieces);
  if (a.ok() != b.ok() || (a.ok() && *a != *b)) std::abort();
  return 0;
}
