// Byte-level text helpers every subsystem shares: white space, ASCII letter
// case, UTF-8, Base64 and hex. No locale and no library behind them, so they
// read the same on every platform. Rules that belong to one kind of text (how
// contact names fold, what a tag is) stay with their owner.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quillomar {

// ---- white space ----
// Two rules, chosen by name: ASCII white space (space, tab, LF, VT, FF, CR)
// and Unicode white space (the White_Space property). Which one trims a text
// is part of that text's behaviour: a caption of only no-break spaces is still
// sent, a campaign body of them is refused.
bool isAsciiSpace(char c);
bool isUnicodeSpace(int32_t cp);  // false for -1 (an invalid byte)

std::string trimAsciiSpace(std::string_view s);
std::string trimUnicodeSpace(std::string_view s);
std::string_view trimUnicodeSpaceLeft(std::string_view s);

// True when s is empty or only white space of that kind.
bool onlyAsciiSpace(std::string_view s);
bool onlyUnicodeSpace(std::string_view s);

// ---- letter case (ASCII letters only; other bytes unchanged) ----
char asciiLower(char c);
std::string asciiLower(std::string_view s);
bool asciiEqualNoCase(std::string_view a, std::string_view b);

// ---- UTF-8 ----
// Decodes one code point at i and advances i past it. An invalid sequence
// (stray continuation, overlong form, surrogate, above U+10FFFF, cut short)
// gives -1 and advances by one byte.
int32_t nextCodePoint(std::string_view s, size_t& i);
void appendUTF8(std::string& out, int32_t cp);
bool validUTF8(std::string_view s);
// s without its invalid bytes; a run of them is removed byte by byte.
std::string dropInvalidUTF8(std::string_view s);
// Cuts s after its first `max` code points (an invalid byte counts as one).
void cutToCodePoints(std::string& s, size_t max);
// Code points of valid UTF-8, counted as the bytes that do not continue a
// sequence.
size_t countCodePoints(std::string_view s);

// ---- Base64 (standard alphabet, "=" padding) ----
std::string base64Encode(std::string_view bytes);
// Whole groups of four with at most two "=" at the end, nothing else; for
// keys and signatures.
std::optional<std::string> base64DecodeStrict(std::string_view text);
// As strict, but spaces, tabs and line breaks anywhere are passed over, as in
// text a browser or a mail program may have wrapped.
std::optional<std::string> base64DecodeSkippingSpace(std::string_view text);
// Never fails: the bytes of the whole groups before the first group that is
// not valid (a padded group ends the text).
std::string base64DecodePrefix(std::string_view text);

// ---- hex ----
std::string hexEncode(std::string_view bytes);  // lower case
// Pairs of hex digits of either case; nullopt for anything else.
std::optional<std::string> hexDecode(std::string_view hex);
// 0 to 15, or -1 for a byte that is not a hex digit.
int hexValue(char c);

}  // namespace quillomar
