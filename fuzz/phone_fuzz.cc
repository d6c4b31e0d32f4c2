// Numbers arrive typed, imported and from WhatsApp groups: whatever the text,
// the normaliser gives the stored form or nothing, and masking (each number of
// seven digits or more becoming "…" and its last four) never adds text or digits.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "contacts/phone.h"

namespace {

bool storedForm(const std::string& s) {
  if (s.size() < 8 || s.size() > 15) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quillomar::contacts;
  FuzzedDataProvider in(data, size);
  // The saved country code is digits only, or empty.
  std::string cc = digitsOnly(in.ConsumeRandomLengthString(4));
  std::string raw = in.ConsumeRemainingBytesAsString();

  std::string n = normalizePhone(raw, cc);
  if (!n.empty() && !storedForm(n)) std::abort();
  for (char c : digitsOnly(raw))
    if (c < '0' || c > '9') std::abort();

  std::string masked = maskNumbers(raw);
  if (masked.size() > raw.size() || digitsOnly(masked).size() > digitsOnly(raw).size()) std::abort();
  return 0;
}
