/*
 * Trims, compares and converts text: white space, ASCII case, UTF-8, Base64 and hex. The functions
 * keep no state apart from one Base64 lookup table, built on first use. Unicode trimming,
 * validation, cleaning and cutting walk a string through nextCodePoint, whose index moves forward
 * by at least one byte per call, so their loops end on malformed input too. The strict Base64
 * decoder refuses white space and then hands over to the skipping one, while the prefix decoder
 * has its own loop because it keeps what it read before a bad group.
 */
#include "core/text.h"

#include <array>

namespace quillomar {
namespace {

constexpr char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr int8_t kSkip = -2;

// Byte -> its 6 bits; -1 for any other byte, kSkip for the white space that
// base64DecodeSkippingSpace passes over.
const std::array<int8_t, 256>& base64Values() {
  // A local static is initialised once, even when several threads make the first call together;
  // after that the table is only read.
  static const auto table = [] {
    std::array<int8_t, 256> t;
    t.fill(-1);
    for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(kBase64Alphabet[i])] = int8_t(i);
    // kSkip is negative like -1, so base64DecodePrefix, which only tests for a negative value,
    // ends at white space instead of passing over it.
    for (char c : {' ', '\t', '\r', '\n'}) t[static_cast<unsigned char>(c)] = kSkip;
    return t;
  }();
  return table;
}

// Byte length of the Unicode white space that ends s.
size_t trailingUnicodeSpace(std::string_view s) {
  size_t end = s.size();
  while (end > 0) {
    unsigned char c = s[end - 1];
    if (c < 0x80) {
      if (!isAsciiSpace(char(c))) break;
      --end;
      continue;
    }
    // Step back over one multi-byte sequence.
    size_t start = end - 1;
    while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80 && end - start < 4) --start;
    // Decoded forward again, because stepping back only guesses the start. The bytes E3 80 80
    // (U+3000) decode to exactly end and are trimmed; with one more 80 behind them the decode
    // stops short of end, and the trim stops there.
    size_t j = start;
    int32_t cp = nextCodePoint(s, j);
    if (j != end || !isUnicodeSpace(cp)) break;
    end = start;
  }
  return s.size() - end;
}

}  // namespace

bool isAsciiSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

bool isUnicodeSpace(int32_t c) {
  return c == ' ' || (c >= 0x09 && c <= 0x0D) || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string trimAsciiSpace(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && isAsciiSpace(s[b])) ++b;
  while (e > b && isAsciiSpace(s[e - 1])) --e;
  return std::string(s.substr(b, e - b));
}

// The result is a view into s, so the caller must keep the underlying text alive.
std::string_view trimUnicodeSpaceLeft(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      if (!isAsciiSpace(s[i])) break;
      ++i;
      continue;
    }
    size_t j = i;
    if (!isUnicodeSpace(nextCodePoint(s, j))) break;
    i = j;
  }
  return s.substr(i);
}

std::string trimUnicodeSpace(std::string_view s) {
  s = trimUnicodeSpaceLeft(s);
  return std::string(s.substr(0, s.size() - trailingUnicodeSpace(s)));
}

bool onlyAsciiSpace(std::string_view s) {
  for (char c : s)
    if (!isAsciiSpace(c)) return false;
  return true;
}

bool onlyUnicodeSpace(std::string_view s) { return trimUnicodeSpaceLeft(s).empty(); }

char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

std::string asciiLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = asciiLower(c);
  return out;
}

bool asciiEqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (asciiLower(a[i]) != asciiLower(b[i])) return false;
  return true;
}

// Needs i < s.size(), as the lead byte is read unchecked. On failure i moves by one byte only, so
// a valid character right after a broken sequence is still found.
int32_t nextCodePoint(std::string_view s, size_t& i) {
  unsigned char c = s[i];
  if (c < 0x80) { ++i; return c; }
  // F5 to FF never start a sequence.
  int len = c >= 0xF5 ? 0 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 0;
  if (len == 0 || i + len > s.size()) { ++i; return -1; }
  // Keeps the lead byte's payload bits; each continuation byte then adds six. E2 82 AC gives 2,
  // then 0x82, then 0x20AC.
  int32_t cp = c & (len == 2 ? 0x1F : len == 3 ? 0x0F : 0x07);
  for (int k = 1; k < len; ++k) {
    unsigned char cc = s[i + k];
    if ((cc & 0xC0) != 0x80) { ++i; return -1; }
    cp = (cp << 6) | (cc & 0x3F);
  }
  // Indexed by len: the smallest code point that needs that many bytes. E0 80 80 decodes to 0,
  // below 0x800, and is refused as overlong.
  static const int32_t minFor[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < minFor[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) { ++i; return -1; }
  i += len;
  return cp;
}

// The caller must pass a real code point: nothing is checked here, and the -1 of nextCodePoint
// would be appended as the byte FF.
void appendUTF8(std::string& out, int32_t cp) {
  if (cp < 0x80) {
    out += char(cp);
  } else if (cp < 0x800) {
    out += char(0xC0 | (cp >> 6));
    out += char(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += char(0xE0 | (cp >> 12));
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  } else {
    out += char(0xF0 | (cp >> 18));
    out += char(0x80 | ((cp >> 12) & 0x3F));
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  }
}

bool validUTF8(std::string_view s) {
  for (size_t i = 0; i < s.size();)
    if (nextCodePoint(s, i) < 0) return false;
  return true;
}

std::string dropInvalidUTF8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    size_t start = i;
    if (nextCodePoint(s, i) >= 0) out.append(s, start, i - start);
  }
  return out;
}

void cutToCodePoints(std::string& s, size_t max) {
  if (s.size() <= max) return;  // never more code points than bytes
  size_t i = 0;
  for (size_t n = 0; n < max && i < s.size(); ++n) (void)nextCodePoint(s, i);
  s.resize(i);
}

// A stray continuation byte adds nothing here but counts as one in cutToCodePoints, so the two
// agree only on valid UTF-8.
size_t countCodePoints(std::string_view s) {
  size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

std::string base64Encode(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // The uint8_t casts matter: where char is signed, a byte above 0x7F would otherwise spread its
    // sign bit over the whole group.
    uint32_t n = uint32_t(uint8_t(bytes[i])) << 16 | uint32_t(uint8_t(bytes[i + 1])) << 8 | uint8_t(bytes[i + 2]);
    for (int shift : {18, 12, 6, 0}) out += kBase64Alphabet[(n >> shift) & 63];
  }
  if (size_t rest = bytes.size() - i) {
    // The left-over bytes sit at the top of the 24-bit group with zeros below. "M" is 0x4D0000,
    // whose first two sextets are 19 and 16, giving "TQ==".
    uint32_t n = uint32_t(uint8_t(bytes[i])) << 16 | (rest == 2 ? uint32_t(uint8_t(bytes[i + 1])) << 8 : 0);
    out += kBase64Alphabet[n >> 18];
    out += kBase64Alphabet[(n >> 12) & 63];
    out += rest == 2 ? kBase64Alphabet[(n >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

std::optional<std::string> base64DecodeStrict(std::string_view text) {
  // The same groups and padding as the upload's decoder, without its white space.
  const auto& value = base64Values();
  for (unsigned char c : text)
    if (value[c] == kSkip) return std::nullopt;
  return base64DecodeSkippingSpace(text);
}

std::optional<std::string> base64DecodeSkippingSpace(std::string_view text) {
  const auto& value = base64Values();
  std::string out;
  // An upper bound, since w writes without checking: three bytes for each four characters. Skipped
  // white space only makes the result shorter.
  out.resize(text.size() / 4 * 3 + 3);
  char* w = out.data();
  uint32_t acc = 0;
  int n = 0, pad = 0;
  for (unsigned char c : text) {
    int8_t v = value[c];
    if (v == kSkip) continue;
    if (c == '=') {
      if (++pad > 2) return std::nullopt;
      acc <<= 6;
      ++n;
    } else {
      // After the first "=" only another "=" or white space may follow, so data cannot resume
      // behind the padding.
      if (v < 0 || pad) return std::nullopt;
      acc = acc << 6 | uint32_t(v);
      ++n;
    }
    if (n == 4) {
      *w++ = char(acc >> 16);
      *w++ = char(acc >> 8);
      *w++ = char(acc);
      acc = 0;
      n = 0;
    }
  }
  if (n != 0) return std::nullopt;
  // A padded group was written as three bytes, so one is dropped for each "=": "TQ==" writes 4D 00
  // 00 and keeps 4D.
  out.resize(size_t(w - out.data()) - size_t(pad));
  return out;
}

std::string base64DecodePrefix(std::string_view text) {
  const auto& value = base64Values();
  std::string out;
  // One to three characters left at the end form no whole group and are ignored.
  for (size_t i = 0; i + 4 <= text.size(); i += 4) {
    int v[4];
    int pad = 0;
    bool bad = false;
    for (int k = 0; k < 4; ++k) {
      char ch = text[i + k];
      if (ch == '=' && k >= 2) {
        v[k] = 0;
        ++pad;
      } else if (pad || (v[k] = value[static_cast<unsigned char>(ch)]) < 0) {
        bad = true;
      }
    }
    if (bad) break;
    uint32_t n = uint32_t(v[0]) << 18 | uint32_t(v[1]) << 12 | uint32_t(v[2]) << 6 | uint32_t(v[3]);
    out.push_back(char(n >> 16));
    if (pad < 2) out.push_back(char((n >> 8) & 0xFF));
    if (pad < 1) out.push_back(char(n & 0xFF));
    if (pad) break;
  }
  return out;
}

std::string hexEncode(std::string_view bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::string> hexDecode(std::string_view hex) {
  // Empty input passes and gives an empty string, not nullopt.
  if (hex.size() % 2) return std::nullopt;
  std::string out;
  out.reserve(hex.size() / 2);
  for (size_t i = 0; i < hex.size(); i += 2) {
    int hi = hexValue(hex[i]), lo = hexValue(hex[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out += char(hi * 16 + lo);
  }
  return out;
}

}  // namespace quillomar
