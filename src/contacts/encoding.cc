#include "contacts/encoding.h"

#include <unicode/ucnv.h>
#include <unicode/ucsdet.h>

#include <memory>
#include <vector>

#include "core/platform.h"
#include "core/text.h"

namespace quillomar::contacts {
namespace {

// The detector reads this much; a file's first megabyte tells its code page.
constexpr size_t kSample = size_t(1) << 20;

struct DetectorClose {
  void operator()(UCharsetDetector* d) const { ucsdet_close(d); }
};
struct ConverterClose {
  void operator()(UConverter* c) const { ucnv_close(c); }
};

// The code page a detected charset stands for on Windows; empty for charsets
// no Windows of the three languages writes.
std::string windowsPage(std::string_view detected) {
  if (detected == "windows-1252" || detected == "ISO-8859-1") return "windows-1252";
  if (detected == "GB18030") return "GB18030";
  if (detected == "Big5") return "Big5";
  return "";
}

std::string languagePage(std::string_view language) { return language == "zh" ? "GB18030" : "windows-1252"; }

// How sure the detector is, 0 to 100, of each of the code pages we read.
struct Guess {
  std::string page;
  int confidence = -1;
};

std::vector<Guess> detect(std::string_view bytes, const std::string& hint) {
  std::vector<Guess> out;
  UErrorCode ec = U_ZERO_ERROR;
  std::unique_ptr<UCharsetDetector, DetectorClose> d(ucsdet_open(&ec));
  if (U_FAILURE(ec)) return out;
  std::string_view sample = bytes.substr(0, kSample);
  ucsdet_setText(d.get(), sample.data(), int32_t(sample.size()), &ec);
  ucsdet_setDeclaredEncoding(d.get(), hint.data(), int32_t(hint.size()), &ec);
  int32_t n = 0;
  const UCharsetMatch** matches = ucsdet_detectAll(d.get(), &n, &ec);
  if (U_FAILURE(ec)) return out;
  for (int32_t i = 0; i < n; ++i) {
    UErrorCode e = U_ZERO_ERROR;
    const char* name = ucsdet_getName(matches[i], &e);
    int32_t conf = ucsdet_getConfidence(matches[i], &e);
    if (U_FAILURE(e) || !name) continue;
    std::string page = windowsPage(name);
    if (page.empty()) continue;
    bool seen = false;
    for (auto& g : out) seen = seen || g.page == page;
    if (!seen) out.push_back({page, conf});
  }
  return out;
}

// Whether `bytes` read in `page` without a single invalid sequence; the sample
// ends at a line end, so no character is cut in two.
bool readsCleanly(std::string_view bytes, const char* page) {
  std::string_view sample = bytes.substr(0, kSample);
  if (sample.size() < bytes.size()) sample = sample.substr(0, sample.rfind('\n') + 1);
#ifdef _WIN32
  // The Windows program's ICU carries no conversion tables; the system's own
  // code pages read the legacy ones there.
  return platform::codePageToUTF8(sample, page, true).has_value();
#else
  UErrorCode ec = U_ZERO_ERROR;
  std::unique_ptr<UConverter, ConverterClose> c(ucnv_open(page, &ec));
  if (U_FAILURE(ec)) return false;
  ucnv_setToUCallBack(c.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &ec);
  std::vector<UChar> out(sample.size() + 1);
  ucnv_toUChars(c.get(), out.data(), int32_t(out.size()), sample.data(), int32_t(sample.size()), &ec);
  return U_SUCCESS(ec);
#endif
}

// The detector is unsure of short texts: a Chinese page reads as GB18030
// unless the detector finds Big5, any other as windows-1252 unless the
// detector is sure of a Chinese code page. Either only when it reads cleanly.
std::string choosePage(std::string_view bytes, std::string_view language) {
  std::string own = languagePage(language);
  auto guesses = detect(bytes, own);
  std::string best = guesses.empty() ? "" : guesses.front().page;
  int sure = guesses.empty() ? 0 : guesses.front().confidence;
  if (own == "GB18030") {
    if (best == "Big5" && readsCleanly(bytes, "Big5")) return "Big5";
    if (readsCleanly(bytes, "GB18030")) return "GB18030";
    return best.empty() ? own : best;
  }
  if (best != own && !best.empty() && sure >= 50 && readsCleanly(bytes, best.c_str())) return best;
  return own;
}

}  // namespace

Result<std::string> convertToUTF8(std::string_view bytes, const std::string& charset) {
#ifdef _WIN32
  if (auto text = platform::codePageToUTF8(bytes, charset, false)) return std::move(*text);
#endif
  UErrorCode ec = U_ZERO_ERROR;
  std::unique_ptr<UConverter, ConverterClose> from(ucnv_open(charset.c_str(), &ec));
  if (U_FAILURE(ec)) return err("unknown character set " + charset);
  std::unique_ptr<UConverter, ConverterClose> to(ucnv_open("UTF-8", &ec));
  if (U_FAILURE(ec)) return err("no UTF-8 converter");
  std::string out;
  out.resize(bytes.size() * 3 + 16);  // every source byte makes at most 3 bytes of UTF-8
  char* target = out.data();
  const char* source = bytes.data();
  ucnv_convertEx(to.get(), from.get(), &target, out.data() + out.size(), &source, bytes.data() + bytes.size(),
                 nullptr, nullptr, nullptr, nullptr, true, true, &ec);
  if (U_FAILURE(ec)) return err(std::string("cannot convert from ") + charset + ": " + u_errorName(ec));
  out.resize(size_t(target - out.data()));
  return out;
}

DecodedText decodeText(std::string_view bytes, std::string_view language) {
  auto convert = [&](std::string_view b, const std::string& page) -> DecodedText {
    auto t = convertToUTF8(b, page);
    // ICU always has these converters; should one fail, only the bad bytes go.
    return {t ? std::move(*t) : dropInvalidUTF8(b), page};
  };
  if (bytes.size() >= 2) {
    unsigned char a = bytes[0], b = bytes[1];
    if (a == 0xFF && b == 0xFE) return convert(bytes.substr(2), "UTF-16LE");
    if (a == 0xFE && b == 0xFF) return convert(bytes.substr(2), "UTF-16BE");
  }
  if (validUTF8(bytes)) return {std::string(bytes), "UTF-8"};
  if (bytes.starts_with("\xEF\xBB\xBF")) return {dropInvalidUTF8(bytes), "UTF-8"};
  return convert(bytes, choosePage(bytes, language));
}

}  // namespace quillomar::contacts
