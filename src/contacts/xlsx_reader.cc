#include "contacts/xlsx_reader.h"

namespace quillomar::contacts {

Result<Table> parseXLSX(std::string_view bytes, const XlsxLimits& limits) {
  return err(kExcelUnreadable);
}

}  // namespace quillomar::contacts
