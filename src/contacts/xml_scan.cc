/*
 * Turns a part's bytes into tokens by moving one pointer, p_, forward. next() chooses the branch
 * from the bytes at p_; startTag() pushes the element's name on open_, and endTag() or the pending
 * half of a self-closing tag pops it. Names, and values with nothing to decode, are views into the
 * caller's buffer, which must outlive the reader; decoded values live in scratch strings that
 * later calls overwrite. Attributes are cut up when attr() first asks, relying on the checks
 * startTag() made.
 */
#include "contacts/xml_scan.h"

#include <cstring>

#include "core/text.h"

namespace quillomar::contacts {
namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Characters that end a name.
bool endsName(char c) { return isSpace(c) || c == '/' || c == '>' || c == '=' || c == '<' || c == '"' || c == '\''; }

std::string_view localOf(std::string_view n) {
  size_t c = n.find(':');
  return c == std::string_view::npos ? n : n.substr(c + 1);
}

const char* find(const char* p, const char* end, std::string_view what) {
  std::string_view s(p, size_t(end - p));
  size_t at = s.find(what);
  return at == std::string_view::npos ? nullptr : p + at;
}

// &name; or &#...; at s[i] (s[i] == '&'): appends the decoded text and
// advances i; false leaves both alone (the & is then taken literally).
bool entity(std::string_view s, size_t& i, std::string& out) {
  size_t semi = s.find(';', i + 1);
  // At most 11 characters may stand between & and ;, so a stray & far from any semicolon stays
  // literal.
  if (semi == std::string_view::npos || semi - i > 12) return false;
  std::string_view e = s.substr(i + 1, semi - i - 1);
  if (e.size() >= 2 && e[0] == '#') {
    uint32_t cp = 0;
    bool hex = e[1] == 'x';
    size_t k = hex ? 2 : 1;
    if (k == e.size()) return false;
    for (; k < e.size(); ++k) {
      char c = e[k];
      int d = c >= '0' && c <= '9' ? c - '0'
              : hex && c >= 'a' && c <= 'f' ? c - 'a' + 10
              : hex && c >= 'A' && c <= 'F' ? c - 'A' + 10
                                             : -1;
      if (d < 0) return false;
      cp = cp * (hex ? 16 : 10) + uint32_t(d);
      // Checked after every digit, so cp is never above 0x10FFFF when multiplied and cannot wrap
      // in 32 bits. For &#233; it runs 2, 23, 233.
      if (cp > 0x10FFFF) return false;
    }
    if (cp == 0 || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    appendUTF8(out, int32_t(cp));
  } else if (e == "lt") {
    out += '<';
  } else if (e == "gt") {
    out += '>';
  } else if (e == "amp") {
    out += '&';
  } else if (e == "quot") {
    out += '"';
  } else if (e == "apos") {
    out += '\'';
  } else {
    return false;
  }
  i = semi + 1;
  return true;
}

}  // namespace

XmlScan::XmlScan(std::string_view part, std::vector<std::string_view> outer)
    : begin_(part.data()), p_(part.data()), end_(part.data() + part.size()), open_(std::move(outer)) {
  outerLeft_ = open_.size();
  // A byte order mark belongs at the head of a whole part, so a piece that starts inside outer
  // elements is not tested for one.
  if (outerLeft_ == 0 && part.substr(0, 3) == "\xEF\xBB\xBF") p_ += 3;
}

XmlScan::Token XmlScan::fail(const char* why) {
  error_ = why;
  // With p_ at the end, the following next() returns Done, so a caller has to act on Error when it
  // comes.
  p_ = end_;
  return Error;
}

std::string_view XmlScan::decode(std::string_view raw, bool attribute, std::string& scratch) {
  bool plain = true;
  for (char c : raw)
    if (c == '&' || c == '\r' || (attribute && (c == '\n' || c == '\t'))) {
      plain = false;
      break;
    }
  if (plain) return raw;
  scratch.clear();
  for (size_t i = 0; i < raw.size();) {
    char c = raw[i];
    // entity() moves i itself and appends its character directly, so &#10; in an attribute stays a
    // line feed while a literal one becomes a space. When it refuses, the & is copied below.
    if (c == '&' && entity(raw, i, scratch)) continue;
    if (c == '\r') {
      // CR LF and a lone CR are one line end.
      scratch += attribute ? ' ' : '\n';
      i += i + 1 < raw.size() && raw[i + 1] == '\n' ? 2 : 1;
      continue;
    }
    scratch += attribute && (c == '\n' || c == '\t') ? ' ' : c;
    ++i;
  }
  return scratch;
}

// An exact name wins even over an earlier prefixed match, so the loop runs on after noting
// byLocal. Given id="3" r:id="x", asking for id yields 3, or x with prefixed set. A decoded value
// sits in attrScratch_ until the next decoded one replaces it, so copy it to keep it.
bool XmlScan::attr(std::string_view name, std::string_view& value, bool prefixed) {
  if (!attrsSplit_) {
    // The attribute text of the last start tag was checked when the tag was
    // read; here it is only cut into names and values, once per tag.
    attrsSplit_ = true;
    attrList_.clear();
    const char* p = attrs_.data();
    const char* end = p + attrs_.size();
    while (p < end) {
      while (p < end && isSpace(*p)) ++p;
      if (p == end) break;
      const char* n = p;
      while (p < end && !endsName(*p)) ++p;
      std::string_view an(n, size_t(p - n));
      while (p < end && *p != '"' && *p != '\'') ++p;
      // No bounds checks here or in the search for the closing quote: startTag() accepted this
      // text only with both quotes present after each name.
      char q = *p++;
      const char* v = p;
      while (*p != q) ++p;
      attrList_.emplace_back(an, std::string_view(v, size_t(p - v)));
      ++p;
    }
  }
  const std::string_view* byLocal = nullptr;
  for (auto& [an, raw] : attrList_) {
    if (!prefixed && an == name) {
      value = decode(raw, true, attrScratch_);
      return true;
    }
    if (!byLocal && localOf(an) == name && (!prefixed || an.find(':') != std::string_view::npos)) {
      byLocal = &raw;
      if (prefixed) break;
    }
  }
  if (!byLocal) return false;
  value = decode(*byLocal, true, attrScratch_);
  return true;
}

XmlScan::Token XmlScan::startTag() {
  // p_ just past '<'.
  const char* n = p_;
  while (p_ < end_ && !endsName(*p_)) ++p_;
  if (p_ == n) return fail("bad start tag");
  name_ = std::string_view(n, size_t(p_ - n));
  local_ = localOf(name_);
  const char* a = p_;
  for (;;) {
    const char* before = p_;
    while (p_ < end_ && isSpace(*p_)) ++p_;
    if (p_ == end_) return fail("unterminated start tag");
    if (*p_ == '>' || *p_ == '/') break;
    if (p_ == before) return fail("no space before an attribute");
    const char* an = p_;
    while (p_ < end_ && !endsName(*p_)) ++p_;
    if (p_ == an) return fail("bad attribute name");
    while (p_ < end_ && isSpace(*p_)) ++p_;
    if (p_ == end_ || *p_ != '=') return fail("attribute without a value");
    ++p_;
    while (p_ < end_ && isSpace(*p_)) ++p_;
    if (p_ == end_ || (*p_ != '"' && *p_ != '\'')) return fail("attribute value without quotes");
    char q = *p_++;
    while (p_ < end_ && *p_ != q) {
      if (*p_ == '<') return fail("< in an attribute value");
      ++p_;
    }
    if (p_ == end_) return fail("unterminated attribute value");
    ++p_;
  }
  attrs_ = std::string_view(a, size_t(p_ - a));
  attrsSplit_ = false;
  if (*p_ == '/') {
    if (p_ + 1 >= end_ || p_[1] != '>') return fail("bad empty element");
    p_ += 2;
    pendingEnd_ = true;
  } else {
    ++p_;
  }
  // Pushed for a self-closing tag too, so depth() counts the element between its Start and its
  // End.
  open_.push_back(name_);
  return Start;
}

XmlScan::Token XmlScan::endTag() {
  // p_ just past "</".
  const char* n = p_;
  while (p_ < end_ && !endsName(*p_)) ++p_;
  std::string_view name(n, size_t(p_ - n));
  while (p_ < end_ && isSpace(*p_)) ++p_;
  if (p_ == end_ || *p_ != '>') return fail("unterminated end tag");
  ++p_;
  if (open_.empty() || open_.back() != name) return fail("start and end tags do not match");
  open_.pop_back();
  // With two outer elements, closing the inner one leaves one entry, so outerLeft_ falls to 1 and
  // closedOuter_ rises to 1. An element opened after that takes the size from 1 to 2 and back, and
  // is not counted.
  if (open_.size() < outerLeft_) {
    outerLeft_ = open_.size();
    ++closedOuter_;
  }
  name_ = name;
  local_ = localOf(name);
  return End;
}

bool XmlScan::startsCData() const { return std::string_view(p_, size_t(end_ - p_)).substr(0, 9) == "<![CDATA["; }

bool XmlScan::skipMarkup() {
  // p_ at '<' followed by '!' or '?'.
  if (p_[1] == '?') {
    const char* e = find(p_ + 2, end_, "?>");
    if (!e) return false;
    p_ = e + 2;
    return true;
  }
  std::string_view rest(p_, size_t(end_ - p_));
  if (rest.substr(0, 4) == "<!--") {
    const char* e = find(p_ + 4, end_, "-->");
    if (!e) return false;
    p_ = e + 3;
    return true;
  }
  if (rest.substr(0, 9) == "<!DOCTYPE") {
    // An internal subset in brackets may hold '>' of its own.
    const char* q = p_ + 9;
    int depth = 0;
    // The > of a declaration inside the brackets is met at depth 1 and passed over; the one after
    // the closing bracket, at depth 0, ends the DOCTYPE.
    for (; q < end_; ++q) {
      if (*q == '[') ++depth;
      else if (*q == ']') --depth;
      else if (*q == '>' && depth <= 0) break;
    }
    if (q == end_) return false;
    p_ = q + 1;
    return true;
  }
  return false;
}

XmlScan::Token XmlScan::next() {
  // name_ and local_ still hold the self-closed element, so End reports the same name. Its entry
  // lies above the outer ones, so outerLeft_ needs no update.
  if (pendingEnd_) {
    pendingEnd_ = false;
    open_.pop_back();
    return End;
  }
  // Comments, processing instructions and a DOCTYPE carry nothing.
  while (p_ + 1 < end_ && p_[0] == '<' && (p_[1] == '?' || (p_[1] == '!' && !startsCData()))) {
    sawMarkup_ = true;
    if (!skipMarkup()) return fail("unterminated or unknown markup");
  }
  // Done does not require open_ to be empty, as a piece may end inside elements; depth() tells how
  // many are open.
  if (p_ >= end_) return Done;
  if (*p_ != '<') {
    const char* t = static_cast<const char*>(std::memchr(p_, '<', size_t(end_ - p_)));
    if (!t) t = end_;
    std::string_view raw(p_, size_t(t - p_));
    p_ = t;
    // A comment or CDATA section splits an element's text into several Text tokens, so a caller
    // wanting the whole must join them, copying each before the next call.
    text_ = decode(raw, false, textScratch_);
    return Text;
  }
  if (p_ + 1 >= end_) return fail("unterminated tag");
  char c = p_[1];
  if (c == '/') {
    p_ += 2;
    return endTag();
  }
  if (c == '!') {
    sawMarkup_ = true;
    // The loop above has consumed or refused every other form that starts with <!, so this is a
    // CDATA section and its nine opening characters are there to step over.
    const char* e = find(p_ + 9, end_, "]]>");
    if (!e) return fail("unterminated CDATA section");
    std::string_view raw(p_ + 9, size_t(e - p_ - 9));
    p_ = e + 3;
    // CDATA is text as it stands, but for its line ends.
    if (raw.find('\r') == std::string_view::npos) {
      text_ = raw;
    } else {
      textScratch_.clear();
      for (size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == '\r') {
          textScratch_ += '\n';
          if (i + 1 < raw.size() && raw[i + 1] == '\n') ++i;
        } else {
          textScratch_ += raw[i];
        }
      }
      text_ = textScratch_;
    }
    return Text;
  }
  ++p_;
  return startTag();
}

}  // namespace quillomar::contacts
