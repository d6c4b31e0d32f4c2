/*
 * Turns a spreadsheet number-format code and a double into the text a cell would show, and ISO
 * date or time text into a day serial. A NumberFormat splits its code at semicolons and tokenizes
 * the sections once, at construction; format() then picks a section by the sign of the value and
 * hands its tokens to formatSection. The kinds of token present choose the route from there: date,
 * General or literal text, scientific, fraction, or plain digits laid into placeholders. dateParts
 * and dateSerial map serials to calendar days in opposite directions, so their 1900 and 1904
 * offsets must stay in step. Values that a route cannot show fall back to formatGeneral.
 */
#include "contacts/numfmt.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <vector>

#include "core/dates.h"
#include "core/text.h"

namespace quillomar::contacts {
namespace {

// Needs i <= s.size(), since the subtraction is unsigned and would wrap otherwise.
bool startsNoCase(std::string_view s, size_t i, std::string_view p) {
  if (s.size() - i < p.size()) return false;
  for (size_t k = 0; k < p.size(); ++k)
    if (asciiLower(s[i + k]) != asciiLower(p[k])) return false;
  return true;
}

// One piece of a format section.
struct Tok {
  // formatSection chooses its route from the set of kinds in a section, so a new kind has to be
  // handled there and in the switch of formatDate. Date text is a lower-case run of one letter,
  // which markMinutes may rewrite from m to n.
  enum Kind { Lit, Digit, Point, Comma, Percent, Exp, Slash, Date, AmPm, Elapsed, General } kind;
  std::string text;  // literal text, digit placeholder, date token, or exponent sign
};

// Splits a section into tokens; [Red], [>100] and locale tags are dropped,
// [$RM-409] keeps its currency text.
std::vector<Tok> tokenize(std::string_view s) {
  std::vector<Tok> out;
  // Neighbouring literals merge into one token, so later passes that look at the next or previous
  // token meet a whole stretch of text at once.
  auto lit = [&](std::string t) {
    if (!out.empty() && out.back().kind == Tok::Lit) out.back().text += t;
    else out.push_back({Tok::Lit, std::move(t)});
  };
  for (size_t i = 0; i < s.size();) {
    char c = s[i];
    if (c == '"') {
      size_t e = s.find('"', i + 1);
      // An unclosed quote takes the rest of the section as text; i then lands one past the end,
      // which stops the loop.
      if (e == std::string_view::npos) e = s.size();
      lit(std::string(s.substr(i + 1, e - i - 1)));
      i = e + 1;
    } else if (c == '\\' && i + 1 < s.size()) {
      // An escaped character may be a multi-byte UTF-8 sequence.
      size_t n = 1;
      while (i + 1 + n < s.size() && (static_cast<unsigned char>(s[i + 1 + n]) & 0xC0) == 0x80) ++n;
      lit(std::string(s.substr(i + 1, n)));
      i += 1 + n;
    } else if (c == '_' || c == '*') {
      // _x pads with the width of x, *x repeats x to fill: neither shows text.
      if (c == '_') lit(" ");
      i += 2;
    } else if (c == '[') {
      size_t e = s.find(']', i);
      if (e == std::string_view::npos) e = s.size();
      std::string_view in = s.substr(i + 1, e - i - 1);
      // Only a run of one letter counts as elapsed time: [h] and [mm] do, while [Red] or a
      // condition fails the test and leaves no token.
      std::string low;
      for (char ch : in) low += asciiLower(ch);
      if (!low.empty() && (low[0] == 'h' || low[0] == 'm' || low[0] == 's') &&
          low.find_first_not_of(low[0]) == std::string::npos) {
        out.push_back({Tok::Elapsed, low});
      } else if (!in.empty() && in[0] == '$') {
        // The currency text lies between $ and the first dash: for $RM-409 the dash is at 3, so
        // two characters are taken and RM remains. Without a dash all that follows $ is kept.
        std::string_view cur = in.substr(1, in.find('-') == std::string_view::npos ? std::string_view::npos : in.find('-') - 1);
        lit(std::string(cur));
      }
      i = e + 1;
    } else if (startsNoCase(s, i, "general")) {
      out.push_back({Tok::General, ""});
      i += 7;
    } else if (startsNoCase(s, i, "am/pm")) {
      // The AM/PM tests come before the date letters and the slash; otherwise the m would be read
      // as a month and the / as a fraction bar.
      out.push_back({Tok::AmPm, "AM/PM"});
      i += 5;
    } else if (startsNoCase(s, i, "a/p")) {
      out.push_back({Tok::AmPm, "A/P"});
      i += 3;
    } else if (c == '0' || c == '#' || c == '?') {
      out.push_back({Tok::Digit, std::string(1, c)});
      ++i;
    } else if (c == '.') {
      out.push_back({Tok::Point, "."});
      ++i;
    } else if (c == ',') {
      out.push_back({Tok::Comma, ","});
      ++i;
    } else if (c == '%') {
      out.push_back({Tok::Percent, "%"});
      ++i;
    } else if ((c == 'E' || c == 'e') && i + 1 < s.size() && (s[i + 1] == '+' || s[i + 1] == '-')) {
      // E counts as an exponent only with a sign right after it; a bare E falls through to the
      // literal case.
      out.push_back({Tok::Exp, std::string(1, s[i + 1])});
      i += 2;
    } else if (c == '/') {
      out.push_back({Tok::Slash, "/"});
      ++i;
    } else if (std::string_view("ymdhsYMDHS").find(c) != std::string_view::npos) {
      // The run ignores case and is stored in lower case, so MMM and mmm give the same token and
      // its length alone selects the style.
      size_t e = i;
      while (e < s.size() && asciiLower(s[e]) == asciiLower(c)) ++e;
      std::string t;
      for (size_t k = i; k < e; ++k) t += asciiLower(s[k]);
      out.push_back({Tok::Date, t});
      i = e;
    } else if (c == '@') {
      out.push_back({Tok::Lit, ""});  // text placeholder: numbers ignore it
      ++i;
    } else {
      lit(std::string(1, c));
      ++i;
    }
  }
  return out;
}

// Cuts at semicolons outside quotes, brackets and escapes. The result has at least one entry, and
// a trailing semicolon adds an empty one: 0; gives two sections. The views point into code, which
// must outlive them.
std::vector<std::string_view> sections(std::string_view code) {
  std::vector<std::string_view> out;
  size_t start = 0;
  bool quoted = false, bracket = false;
  for (size_t i = 0; i < code.size(); ++i) {
    char c = code[i];
    if (c == '\\' && !quoted) { ++i; continue; }
    if (c == '"') quoted = !quoted;
    else if (!quoted && c == '[') bracket = true;
    else if (!quoted && c == ']') bracket = false;
    else if (!quoted && !bracket && c == ';') {
      out.push_back(code.substr(start, i - start));
      start = i + 1;
    }
  }
  out.push_back(code.substr(start));
  return out;
}

// ---- dates ----

struct DateParts {
  // month runs from 1 to 12 and weekday from 0 for Sunday; formatDate uses both to index the name
  // tables.
  int year, month, day, hour, minute, second, weekday;
  double subsec;
  double serial;
};

// Civil date from days since 1970-01-01.
void civil(int64_t z, int& y, int& m, int& d) {
  CivilDate c = civilFromDays(z);
  y = int(c.y), m = int(c.m), d = int(c.d);
}

DateParts dateParts(double v, bool date1904) {
  DateParts p{};
  p.serial = v;
  int64_t days = int64_t(std::floor(v));
  double frac = v - double(days);
  // Holds milliseconds despite its name. Rounding here, before the split into hours, minutes and
  // seconds, keeps binary noise from showing 11:59:59 where noon was meant.
  int64_t secs = int64_t(std::llround(frac * 86400.0 * 1000.0));  // ms
  // Rounding can reach a full day: 1.999999999 gives 86400000 ms, which becomes day 2 at midnight
  // instead of hour 24.
  if (secs >= 86400000) { ++days; secs -= 86400000; }
  p.subsec = double(secs % 1000) / 1000.0;
  int64_t s = secs / 1000;
  p.hour = int(s / 3600);
  p.minute = int(s / 60 % 60);
  p.second = int(s % 60);
  if (date1904) {
    civil(days + (1462 - 25569), p.year, p.month, p.day);  // 1904-01-01 is day -24107
    // Adding 1462 turns a 1904 serial into its 1900 counterpart, so the weekday sum matches the
    // one below: serial 0 gives 1468 % 7 = 5, a Friday.
    p.weekday = int(((days + 1462 + 6) % 7 + 7) % 7);
  } else if (days == 60) {
    p.year = 1900, p.month = 2, p.day = 29;  // the day that never was, kept as the sheet shows it
    p.weekday = 3;
  } else {
    // Serials below 60 need an offset one smaller because the sheet counts a 29 February 1900.
    // Serial 59 maps to day -25509, 28 February, and serial 61 to day -25508, 1 March, which are
    // adjacent real days.
    civil(days - (days < 60 ? 25568 : 25569), p.year, p.month, p.day);
    p.weekday = int(((days + 6) % 7 + 7) % 7);  // serial 1 (1900-01-01) was a Sunday in the sheet's count
  }
  return p;
}

const char* kMonths[] = {"January", "February", "March", "April", "May", "June", "July",
                         "August", "September", "October", "November", "December"};
const char* kDays[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};

std::string pad2(int v) {
  char b[16];
  std::snprintf(b, sizeof b, "%02d", v);
  return b;
}

// "m" means minutes right after an hour or right before a second: such
// tokens become "n" and "nn" once, when the code is read.
void markMinutes(std::vector<Tok>& toks) {
  for (size_t i = 0; i < toks.size(); ++i) {
    // Three or more letters name a month, so only m and mm are ambiguous.
    if (toks[i].kind != Tok::Date || toks[i].text[0] != 'm' || toks[i].text.size() > 2) continue;
    bool minute = false;
    // Looks back past literals to the nearest other token, and only that one decides. In h:mm the
    // colon is a literal, so the hour is found; in m/d/yy the slash is a token of its own and
    // stops the search.
    for (size_t j = i; j-- > 0;) {
      if (toks[j].kind == Tok::Lit) continue;
      minute = (toks[j].kind == Tok::Date && toks[j].text[0] == 'h') || toks[j].kind == Tok::Elapsed;
      break;
    }
    // Runs only if the look back found no hour. It makes the mm of mm:ss and of mmss.0 minutes.
    for (size_t j = i + 1; !minute && j < toks.size(); ++j) {
      if (toks[j].kind == Tok::Lit) continue;
      minute = (toks[j].kind == Tok::Date && toks[j].text[0] == 's') ||
               (toks[j].kind == Tok::Elapsed && toks[j].text[0] == 's');
      break;
    }
    if (minute) toks[i].text = toks[i].text.size() == 1 ? "n" : "nn";
  }
}

std::string formatDate(double v, const std::vector<Tok>& toks, bool date1904) {
  // Past 9999-12-31 spreadsheets show no date either.
  if (v < 0 || v >= 2958466) return formatGeneral(v);
  DateParts p = dateParts(v, date1904);
  // The marker usually follows the hour it affects, so the whole section is searched before
  // anything is printed.
  bool twelve = std::any_of(toks.begin(), toks.end(), [](const Tok& t) { return t.kind == Tok::AmPm; });
  std::string out;
  for (size_t i = 0; i < toks.size(); ++i) {
    const Tok& t = toks[i];
    switch (t.kind) {
      case Tok::Date: {
        const std::string& x = t.text;
        char k = x[0];
        if (k == 'y') out += x.size() <= 2 ? pad2(p.year % 100) : std::to_string(p.year);
        else if (k == 'm') {
          if (x.size() == 1) out += std::to_string(p.month);
          else if (x.size() == 2) out += pad2(p.month);
          else if (x.size() == 3) out += std::string(kMonths[p.month - 1]).substr(0, 3);
          else if (x.size() == 5) out += kMonths[p.month - 1][0];
          else out += kMonths[p.month - 1];
        } else if (k == 'n') out += x.size() == 1 ? std::to_string(p.minute) : pad2(p.minute);
        else if (k == 'd') {
          if (x.size() == 1) out += std::to_string(p.day);
          else if (x.size() == 2) out += pad2(p.day);
          else if (x.size() == 3) out += std::string(kDays[p.weekday]).substr(0, 3);
          else out += kDays[p.weekday];
        } else if (k == 'h') {
          // On the 12-hour clock both 0 and 12 print as 12, and 13 prints as 1.
          int h = twelve ? (p.hour % 12 == 0 ? 12 : p.hour % 12) : p.hour;
          out += x.size() == 1 ? std::to_string(h) : pad2(h);
        } else if (k == 's') {
          out += x.size() == 1 ? std::to_string(p.second) : pad2(p.second);
          // Fractions of a second: s.0, ss.00
          if (i + 2 < toks.size() + 1 && i + 1 < toks.size() && toks[i + 1].kind == Tok::Point) {
            size_t n = 0;
            while (i + 2 + n < toks.size() && toks[i + 2 + n].kind == Tok::Digit && toks[i + 2 + n].text == "0") ++n;
            // With a fraction of 0.25 and two zeros, snprintf writes 0.25 and dropping its first
            // character leaves .25 to follow the seconds. i then moves over the point and the
            // zeros so that they are not printed a second time.
            if (n) {
              char b[16];
              std::snprintf(b, sizeof b, "%.*f", int(n), p.subsec);
              out += std::string(b).substr(1);
              i += 1 + n;
            }
          }
        }
        break;
      }
      case Tok::Elapsed: {
        // Elapsed units count from the whole serial, days included, so 1.5 under [h] shows 36.
        // Hours and minutes are cut off, as smaller units may follow them, while seconds are
        // rounded.
        double total = v * 86400.0;
        int64_t n = t.text[0] == 'h' ? int64_t(total / 3600) : t.text[0] == 'm' ? int64_t(total / 60) : int64_t(std::llround(total));
        std::string digits = std::to_string(n);
        while (digits.size() < t.text.size()) digits = "0" + digits;
        out += digits;
        break;
      }
      case Tok::AmPm:
        out += t.text == "A/P" ? (p.hour < 12 ? "A" : "P") : (p.hour < 12 ? "AM" : "PM");
        break;
      case Tok::Lit: out += t.text; break;
      case Tok::Point: out += '.'; break;
      case Tok::Comma: out += ','; break;
      case Tok::Slash: out += '/'; break;
      case Tok::Percent: out += '%'; break;
      case Tok::Digit: out += t.text; break;
      // Exp and General tokens print nothing inside a date section.
      default: break;
    }
  }
  return out;
}

// ---- numbers ----

// Fixed-point text of a >= 0 with `decimals` places, halves rounded away from
// zero as spreadsheets do (printf alone rounds 12.5 to 12).
std::string fixed(double a, int decimals) {
  double p = std::pow(10.0, decimals);
  // The scaled value is rounded only while it stays below 1e17 and has at most 15 decimals; beyond
  // that the number goes to to_chars as it is.
  if (decimals <= 15 && a * p < 1e17) a = std::round(a * p) / p;
  char b[400];
  // to_chars ignores the locale, so the separator is a plain point, which formatSection searches
  // for. If the text does not fit the buffer the result is an empty string.
  auto r = std::to_chars(b, b + sizeof b, a, std::chars_format::fixed, decimals);
  return r.ec == std::errc() ? std::string(b, r.ptr) : std::string();
}

// Places digits into placeholders. `digits` fill the integer placeholders
// from the right; extra digits go in front of the leftmost one.
std::string fillInteger(const std::vector<const Tok*>& toks, const std::string& digits, bool thousands) {
  // Count placeholders.
  std::vector<size_t> ph;
  for (size_t i = 0; i < toks.size(); ++i)
    if (toks[i]->kind == Tok::Digit) ph.push_back(i);
  std::string num = digits == "0" ? "" : digits;  // a zero integer part shows only through 0 placeholders
  std::vector<std::string> slot(toks.size());
  size_t di = num.size();
  // Walks from the last placeholder to the first, so 42 under 00000 becomes 00042, and literals
  // between placeholders keep their place: 5551234 under 000-0000 gives 555-1234.
  for (size_t k = ph.size(); k-- > 0;) {
    const std::string& p = toks[ph[k]]->text;
    if (di > 0) {
      slot[ph[k]] = std::string(1, num[--di]);
      // The leftmost placeholder takes all digits still left. For 1234567 under #,##0 the last
      // three placeholders take 5, 6 and 7 and the first takes 1234.
      if (k == 0 && di > 0) {
        slot[ph[k]] = num.substr(0, di) + slot[ph[k]];
        di = 0;
      }
    } else if (p == "0") {
      // Placeholders without a digit differ: 0 prints a zero, ? a space, and # leaves its slot
      // empty.
      slot[ph[k]] = "0";
    } else if (p == "?") {
      slot[ph[k]] = " ";
    }
  }
  if (ph.empty() && !num.empty()) slot.push_back(num);
  std::string body;
  for (size_t i = 0; i < toks.size(); ++i) {
    if (toks[i]->kind == Tok::Digit) body += slot[i];
    else if (toks[i]->kind == Tok::Lit) body += toks[i]->text;
  }
  // With no integer placeholder, as in .00, the whole part is still shown: 12.5 gives 12.50. A
  // zero whole part was blanked above, so 0.5 gives .50.
  if (ph.empty() && !num.empty()) body += num;
  if (!thousands) return body;
  // Group the digit run with commas.
  std::string out;
  // Grouping works on the first unbroken run of digits in the finished text, leaving the literals
  // around it alone.
  size_t firstDigit = body.find_first_of("0123456789");
  if (firstDigit == std::string::npos) return body;
  size_t lastDigit = firstDigit;
  while (lastDigit < body.size() && std::isdigit(static_cast<unsigned char>(body[lastDigit]))) ++lastDigit;
  std::string run = body.substr(firstDigit, lastDigit - firstDigit);
  std::string grouped;
  for (size_t i = 0; i < run.size(); ++i) {
    // A comma goes in wherever the count of digits still to come is a multiple of three, never
    // before the first digit: 1234567 gets one at 6 and one at 3 remaining.
    if (i && (run.size() - i) % 3 == 0) grouped += ',';
    grouped += run[i];
  }
  return body.substr(0, firstDigit) + grouped + body.substr(lastDigit);
}

std::string fillFraction(const std::vector<const Tok*>& toks, const std::string& digits) {
  std::string out;
  size_t di = 0;
  // Trailing # placeholders drop trailing zeros; ? become spaces.
  std::vector<size_t> ph;
  for (size_t i = 0; i < toks.size(); ++i)
    if (toks[i]->kind == Tok::Digit) ph.push_back(i);
  std::vector<std::string> slot(toks.size());
  // One past the last nonzero digit. Zeros before it are real and must print whatever the
  // placeholder: 050 under ### gives 05, as only the final zero is beyond the mark.
  size_t lastSignificant = 0;
  for (size_t k = 0; k < ph.size(); ++k)
    if (k < digits.size() && digits[k] != '0') lastSignificant = k + 1;
  for (size_t k = 0; k < ph.size(); ++k) {
    const std::string& p = toks[ph[k]]->text;
    // The digit index advances with each placeholder, including those that print nothing, which
    // keeps digits and places aligned.
    char d = di < digits.size() ? digits[di] : '0';
    ++di;
    if (k < lastSignificant || p == "0") slot[ph[k]] = std::string(1, d);
    else if (p == "?") slot[ph[k]] = " ";
  }
  for (size_t i = 0; i < toks.size(); ++i) {
    if (toks[i]->kind == Tok::Digit) out += slot[i];
    else if (toks[i]->kind == Tok::Lit) out += toks[i]->text;
  }
  return out;
}

std::string formatScientific(double v, const std::vector<Tok>& toks) {
  // Mantissa placeholders before E, decimals after the point, exponent digits after E.
  int intPh = 0, decPh = 0, expPh = 0;
  bool point = false, exp = false;
  std::string sign = "+";
  std::string prefix, suffix;
  for (auto& t : toks) {
    if (t.kind == Tok::Exp) { exp = true; sign = t.text; continue; }
    if (t.kind == Tok::Point && !exp) { point = true; continue; }
    if (t.kind == Tok::Digit) {
      if (exp) ++expPh;
      else if (point) ++decPh;
      else ++intPh;
      continue;
    }
    if (t.kind == Tok::Lit) {
      // Text before the first mantissa placeholder leads the result and text after the exponent
      // digits ends it; literals elsewhere are not printed.
      if (!intPh && !point) prefix += t.text;
      else if (exp && expPh) suffix += t.text;
    }
  }
  int e = 0;
  double m = std::fabs(v);
  // Zero has no logarithm, so it keeps exponent 0 and mantissa 0.
  if (m != 0) {
    // Floor, not truncation, is needed for small values. Under ##0.0E+0, 0.000123 has exponent -4,
    // which is floored to the multiple -6 and prints 123.0E-6; 12345 has exponent 4, lowered to 3,
    // and prints 12.3E+3.
    e = int(std::floor(std::log10(m)));
    // With several integer placeholders the exponent is a multiple of their count (##0.0E+0 is engineering).
    if (intPh > 1) e = int(std::floor(double(e) / intPh)) * intPh;
    m = m / std::pow(10.0, e);
  }
  std::string mant = fixed(m, decPh);
  // Rounding may carry into another digit (9.999 -> 10.00).
  if (intPh <= 1 && std::atof(mant.c_str()) >= 10.0) {
    // The mantissa is formatted again from the unrounded m: 9.996 with two decimals first gives
    // 10.00, then 0.9996 gives 1.00 with exponent 1.
    ++e;
    m /= 10.0;
    mant = fixed(m, decPh);
  }
  std::string es = std::to_string(std::abs(e));
  while (int(es.size()) < std::max(expPh, 1)) es = "0" + es;
  // A negative exponent shows its minus under both E+ and E-; a plus appears only under E+.
  std::string out = prefix + (v < 0 ? "-" : "") + mant + "E" + (e < 0 ? "-" : (sign == "+" ? "+" : "")) + es + suffix;
  return out;
}

std::string formatFractionNumber(double v, const std::vector<Tok>& toks) {
  // "# ?/?" style: whole part, then the closest fraction with as many
  // denominator digits as there are placeholders after the slash.
  int denDigits = 0;
  bool afterSlash = false, wholePart = false;
  for (size_t i = 0; i < toks.size(); ++i) {
    if (toks[i].kind == Tok::Slash) afterSlash = true;
    else if (toks[i].kind == Tok::Digit && afterSlash) ++denDigits;
  }
  // A whole part exists when placeholders are followed by a literal before the numerator.
  for (size_t i = 0; i + 1 < toks.size() && toks[i].kind != Tok::Slash; ++i)
    if (toks[i].kind == Tok::Digit && toks[i + 1].kind == Tok::Lit) wholePart = true;
  denDigits = std::min(denDigits, 4);  // spreadsheets stop at four; more would search for long
  double a = std::fabs(v);
  if (a >= 1e15) return formatGeneral(v);
  // Without a whole part the entire value goes into the numerator, so 2.5 under ?/? becomes 5/2.
  int64_t whole = wholePart ? int64_t(std::floor(a)) : 0;
  double frac = a - double(whole);
  int maxDen = 1;
  // The denominator limit is all nines: one placeholder allows up to 9, two up to 99.
  for (int i = 0; i < std::max(denDigits, 1); ++i) maxDen *= 10;
  maxDen -= 1;
  // The search starts from 0/1, whose error is the fraction itself, and tries each denominator
  // with its nearest numerator. For 0.375 with a limit of 9 it improves through 1/2, 1/3 and 2/5
  // to 3/8.
  int64_t bestN = 0, bestD = 1;
  double bestErr = frac;
  for (int64_t d = 1; d <= maxDen; ++d) {
    int64_t n = std::llround(frac * double(d));
    double e = std::fabs(frac - double(n) / double(d));
    // The small margin demands a real improvement, so an equal fraction such as 2/4 does not
    // replace 1/2 and the result stays in lowest terms.
    if (e < bestErr - 1e-12) { bestErr = e; bestN = n; bestD = d; }
  }
  // A fraction that rounds up to one is carried into the whole part: 2.97 under # ?/? shows 3.
  if (wholePart && bestN == bestD) { ++whole; bestN = 0; }
  std::string out = v < 0 ? "-" : "";
  if (wholePart) {
    // A zero whole part is left out beside a fraction, so 0.5 shows 1/2, but is kept when there is
    // nothing else to show.
    if (whole || bestN == 0) out += std::to_string(whole);
    if (bestN) out += (whole ? " " : "") + std::to_string(bestN) + "/" + std::to_string(bestD);
  } else {
    out += std::to_string(bestN) + "/" + std::to_string(bestD);
  }
  return out;
}

std::string formatSection(double v, const std::vector<Tok>& toks, bool negativeSection, bool date1904) {
  bool hasDate = false, hasExp = false, hasSlash = false, hasGeneral = false, hasDigit = false;
  int percents = 0;
  for (auto& t : toks) {
    hasDate |= t.kind == Tok::Date || t.kind == Tok::AmPm || t.kind == Tok::Elapsed;
    hasExp |= t.kind == Tok::Exp;
    hasSlash |= t.kind == Tok::Slash;
    hasGeneral |= t.kind == Tok::General;
    hasDigit |= t.kind == Tok::Digit;
    percents += t.kind == Tok::Percent;
  }
  // Dates are tested first because their slashes would otherwise be taken for a fraction bar.
  if (hasDate) return formatDate(v, toks, date1904);
  if (hasGeneral || (!hasDigit && !hasExp)) {
    // Literal-only sections (e.g. "-" for zero) show the literal; General inside text shows the number.
    std::string out;
    for (auto& t : toks) {
      // A section chosen for negatives supplies its own sign or brackets, so the magnitude is
      // printed here and in the routes below.
      if (t.kind == Tok::General) out += formatGeneral(negativeSection ? std::fabs(v) : v);
      else if (t.kind == Tok::Lit) out += t.text;
      else if (t.kind == Tok::Percent) out += '%';
    }
    return out;
  }
  // Each percent sign multiplies by 100, so two of them scale by 10000.
  for (int i = 0; i < percents; ++i) v *= 100.0;
  if (hasExp) return formatScientific(negativeSection ? std::fabs(v) : v, toks);
  if (hasSlash && hasDigit) return formatFractionNumber(negativeSection ? std::fabs(v) : v, toks);

  // Split at the decimal point; commas between integer placeholders group
  // thousands, commas right after the last placeholder divide by 1000.
  std::vector<const Tok*> intToks, fracToks;
  bool point = false, thousands = false;
  // The last integer placeholder must be known before any comma can be classed, hence this
  // separate pass ahead of the main one.
  int lastIntDigit = -1;
  for (size_t i = 0; i < toks.size(); ++i) {
    if (toks[i].kind == Tok::Point && !point) { point = true; continue; }
    if (!point && toks[i].kind == Tok::Digit) lastIntDigit = int(i);
  }
  point = false;
  int decimals = 0;
  for (size_t i = 0; i < toks.size(); ++i) {
    const Tok& t = toks[i];
    if (t.kind == Tok::Point && !point) { point = true; continue; }
    if (t.kind == Tok::Comma) {
      // Scaling changes v before it is rounded below. Under #,##0, with its final comma, 1234567
      // becomes 1234.567 and prints as 1,235; the inner comma only turns on grouping.
      if (!point && int(i) > lastIntDigit && lastIntDigit >= 0) v /= 1000.0;  // scaling comma
      else if (!point) thousands = true;
      continue;
    }
    if (t.kind == Tok::Percent) { (point ? fracToks : intToks).push_back(&t); continue; }
    if (point) {
      if (t.kind == Tok::Digit) ++decimals;
      fracToks.push_back(&t);
    } else {
      intToks.push_back(&t);
    }
  }
  // Rounding comes after percent and comma scaling, so it acts on the value as displayed. The sign
  // is left off here and added at the end.
  std::string s = fixed(std::fabs(v), decimals);
  size_t dot = s.find('.');
  std::string intDigits = dot == std::string::npos ? s : s.substr(0, dot);
  std::string fracDigits = dot == std::string::npos ? "" : s.substr(dot + 1);
  // Percent tokens print as literals.
  std::vector<const Tok*> intView, fracView;
  // The views hold plain pointers to this local and to the caller's tokens, so they must not
  // outlast this call.
  Tok percentLit{Tok::Lit, "%"};
  for (auto* t : intToks) intView.push_back(t->kind == Tok::Percent ? &percentLit : t);
  for (auto* t : fracToks) fracView.push_back(t->kind == Tok::Percent ? &percentLit : t);
  std::string out = fillInteger(intView, intDigits, thousands);
  if (point) {
    std::string f = fillFraction(fracView, fracDigits);
    out += "." + f;
  }
  // Judged on the rounded text: -0.001 under 0.00 prints 0.00 without a minus.
  bool isZero = std::all_of(s.begin(), s.end(), [](char c) { return c == '0' || c == '.'; });
  if (v < 0 && !negativeSection && !isZero) out = "-" + out;
  return out;
}

}  // namespace

std::string formatGeneral(double v) {
  if (!std::isfinite(v)) return "#NUM!";
  if (v == 0) return "0";
  // Below 1e15 a whole number fits int64_t exactly, so it can skip the floating-point formatting.
  if (std::fabs(v) < 1e15 && v == std::floor(v)) return std::to_string(int64_t(v));
  double a = std::fabs(v);
  char b[64];
  if (a >= 1e15 || a < 1e-9) {
    // Fourteen decimals plus the leading digit make 15 significant digits, and trailing zeros are
    // then stripped: 1.5e20 ends as 1.5E+20.
    std::snprintf(b, sizeof b, "%.14E", v);
    std::string s = b;
    size_t e = s.find('E');
    std::string mant = s.substr(0, e), ex = s.substr(e + 1);
    if (mant.find('.') != std::string::npos) {
      while (mant.back() == '0') mant.pop_back();
      if (mant.back() == '.') mant.pop_back();
    }
    // E+015 style on some platforms: keep two exponent digits at least.
    char sign = ex[0];
    std::string digits = ex.substr(1);
    while (digits.size() > 2 && digits[0] == '0') digits.erase(0, 1);
    return mant + "E" + sign + digits;
  }
  // Fifteen significant digits hide binary noise, so 0.1 + 0.2 shows 0.3. The %g form turns to an
  // exponent below 0.0001, and the fixed form then gives 0.00001234 for 1.234e-05.
  std::snprintf(b, sizeof b, "%.15g", v);
  std::string s = b;
  if (s.find('e') != std::string::npos) {
    // %.15g chose an exponent for a value in fixed range (tiny fractions): print fixed.
    std::snprintf(b, sizeof b, "%.15f", v);
    s = b;
  }
  // Zeros are stripped only after a point; those of a whole number carry value.
  if (s.find('.') != std::string::npos) {
    while (s.back() == '0') s.pop_back();
    if (s.back() == '.') s.pop_back();
  }
  return s;
}

std::string builtinNumFmt(int id) {
  switch (id) {
    case 0: return "General";
    case 1: return "0";
    case 2: return "0.00";
    case 3: return "#,##0";
    case 4: return "#,##0.00";
    case 5: return "\"$\"#,##0_);(\"$\"#,##0)";
    case 6: return "\"$\"#,##0_);[Red](\"$\"#,##0)";
    case 7: return "\"$\"#,##0.00_);(\"$\"#,##0.00)";
    case 8: return "\"$\"#,##0.00_);[Red](\"$\"#,##0.00)";
    case 9: return "0%";
    case 10: return "0.00%";
    case 11: return "0.00E+00";
    case 12: return "# ?/?";
    case 13: return "# ?\?/??";
    case 14: return "mm-dd-yy";
    case 15: return "d-mmm-yy";
    case 16: return "d-mmm";
    case 17: return "mmm-yy";
    case 18: return "h:mm AM/PM";
    case 19: return "h:mm:ss AM/PM";
    case 20: return "h:mm";
    case 21: return "h:mm:ss";
    case 22: return "m/d/yy h:mm";
    case 37: return "#,##0 ;(#,##0)";
    case 38: return "#,##0 ;[Red](#,##0)";
    case 39: return "#,##0.00;(#,##0.00)";
    case 40: return "#,##0.00;[Red](#,##0.00)";
    // In this layout _( and _) each become one space and the star with its fill character prints
    // nothing, so 1234 shows as 1,234 with a space on either side. The fourth section is for text,
    // and format() does not select it.
    case 41: return "_(* #,##0_);_(* \\(#,##0\\);_(* \"-\"_);_(@_)";
    case 42: return "_(\"$\"* #,##0_);_(\"$\"* \\(#,##0\\);_(\"$\"* \"-\"_);_(@_)";
    case 43: return "_(* #,##0.00_);_(* \\(#,##0.00\\);_(* \"-\"??_);_(@_)";
    case 44: return "_(\"$\"* #,##0.00_);_(\"$\"* \\(#,##0.00\\);_(\"$\"* \"-\"??_);_(@_)";
    case 45: return "mm:ss";
    case 46: return "[h]:mm:ss";
    case 47: return "mmss.0";
    case 48: return "##0.0E+0";
    case 49: return "@";
    default: return "";
  }
}

// Whether a section holds the text placeholder @ (outside quotes and escapes).
static bool textSection(std::string_view sec) {
  bool quoted = false;
  for (size_t i = 0; i < sec.size(); ++i) {
    if (sec[i] == '"') quoted = !quoted;
    else if (!quoted && sec[i] == '\\') ++i;
    else if (!quoted && sec[i] == '@') return true;
  }
  return false;
}

// Filled once in the constructor and only read by format(). emptySection and toks run in parallel,
// one entry per section.
struct NumberFormat::Impl {
  std::string code;
  bool general = false;
  std::vector<bool> emptySection;
  std::vector<std::vector<Tok>> toks;
};

NumberFormat::NumberFormat(std::string_view code) {
  auto impl = std::make_shared<Impl>();
  impl->code = std::string(code);
  // The match is exact; other spellings such as GENERAL pass through tokenize and reach
  // formatGeneral by way of formatSection.
  impl->general = impl->code == "General";
  // A format of only a text section ("@", Excel's Text) leaves numbers as
  // General shows them: typing first and formatting as Text after keeps numbers.
  auto secs = sections(impl->code);
  if (secs.size() == 1 && textSection(secs[0])) impl->general = true;
  for (auto sec : secs) {
    // Tells a section with no characters from one that merely yields no tokens, such as [Red];
    // format() treats the two differently for negatives.
    impl->emptySection.push_back(sec.empty());
    impl->toks.push_back(tokenize(sec));
    // Needs the complete token list, as it looks both ways, and must run before formatDate, which
    // prints minutes only for n tokens.
    markMinutes(impl->toks.back());
  }
  impl_ = std::move(impl);
}

// Accepts a date, a date and time joined by T or a space, or a time alone, which gives a fraction
// of a day: 18:00 is 0.75. serial is written only on success.
bool dateSerial(std::string_view iso, bool date1904, double& serial) {
  size_t i = 0;
  // Reads exactly the given number of digits and moves i only if all of them are present.
  auto num = [&](size_t digits, int& out) {
    if (iso.size() < i + digits) return false;
    out = 0;
    for (size_t k = 0; k < digits; ++k) {
      char c = iso[i + k];
      if (c < '0' || c > '9') return false;
      out = out * 10 + (c - '0');
    }
    i += digits;
    return true;
  };
  auto take = [&](char c) {
    if (i < iso.size() && iso[i] == c) return ++i, true;
    return false;
  };
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, sec = 0;
  double days = 0;
  bool hasDate = iso.size() >= 10 && iso[4] == '-';
  if (hasDate) {
    if (!num(4, y) || !take('-') || !num(2, mo) || !take('-') || !num(2, d)) return false;
    if (mo < 1 || mo > 12 || d < 1 || d > 31) return false;
    int64_t epochDays = daysFromCivil(y, unsigned(mo), unsigned(d));
    // The reverse of dateParts: 1 March 1900 is day -25508 and gives 61, the day before gives 59,
    // and serial 60 is never produced.
    days = double(date1904 ? epochDays + 24107 : epochDays + (epochDays + 25569 >= 61 ? 25569 : 25568));
    if (i == iso.size()) return serial = days, true;
    if (!take('T') && !take(' ')) return false;
  }
  if (!num(2, h) || !take(':') || !num(2, mi)) return false;
  double frac = 0;
  if (take(':')) {
    if (!num(2, sec)) return false;
    if (take('.')) {
      double scale = 0.1;
      while (i < iso.size() && iso[i] >= '0' && iso[i] <= '9') frac += (iso[i++] - '0') * scale, scale /= 10;
    }
  }
  // The zone is left as written: a sheet shows the time it was typed with.
  if (!take('Z') && i < iso.size() && iso[i] != '+' && iso[i] != '-') return false;
  // Hour 24 and second 60 are let through and simply add up, so 24:00 is one full day.
  if (h > 24 || mi > 59 || sec > 60) return false;
  serial = days + (h * 3600 + mi * 60 + sec + frac) / 86400.0;
  return true;
}

// Parses the code on each call; for many values with one code, keep a NumberFormat and call
// format() on it.
std::string formatNumber(double v, std::string_view code, bool date1904) {
  return NumberFormat(code).format(v, date1904);
}

std::string NumberFormat::format(double v, bool date1904) const {
  if (!std::isfinite(v)) return "#NUM!";
  if (impl_->general) return formatGeneral(v);
  const auto& empty = impl_->emptySection;
  size_t sec = 0;
  bool negativeSection = false;
  // An empty second section is passed over, so under 0; the value -5 uses the first section and
  // gets a minus sign. Conditions in brackets were dropped by tokenize, so sign alone decides.
  if (v < 0 && empty.size() >= 2 && !empty[1]) {
    sec = 1;
    negativeSection = true;
  } else if (v == 0 && empty.size() >= 3) {
    sec = 2;
  }
  const auto& toks = impl_->toks[sec];
  // With several sections, one without tokens hides the value, which is how ;;; shows nothing. A
  // lone one such as [Red] only sets a colour, so the number appears as General.
  if (toks.empty()) return empty.size() > 1 ? "" : formatGeneral(v);
  return formatSection(v, toks, negativeSection, date1904);
}

}  // namespace quillomar::contacts
