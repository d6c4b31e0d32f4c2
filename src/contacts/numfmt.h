// Spreadsheet number formats: the text a cell shows for a stored number under
// its format code (General, fixed decimals, thousands, percent, scientific,
// fractions, dates and times), and the built-in codes by their ids.
#pragma once
#include <memory>
#include <string>
#include <string_view>

namespace quillomar::contacts {

// The format code of a built-in format id; empty for an unknown id.
std::string builtinNumFmt(int id);
// A format code split and tokenized once, for the many cells that share it.
class NumberFormat {
 public:
  explicit NumberFormat(std::string_view code);
  std::string format(double v, bool date1904 = false) const;

 private:
  struct Impl;
  std::shared_ptr<const Impl> impl_;
};

// The displayed text of `v` under `code`; date serials count from 1900 (with
// its phantom 29 February) unless date1904.
std::string formatNumber(double v, std::string_view code, bool date1904 = false);
// The date serial of an ISO 8601 date or date and time ("1990-05-17",
// "1990-05-17T08:30:00.000Z", or a time alone "08:30:00"), as a cell typed as
// a date stores it; false when it is none.
bool dateSerial(std::string_view iso, bool date1904, double& serial);
// General: up to 15 significant digits, scientific only for very large or
// very small magnitudes.
std::string formatGeneral(double v);

}  // namespace quillomar::contacts
