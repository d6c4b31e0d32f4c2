/*
 * Decides what each column of a contact file is for by looking its normalised header key up in one
 * fixed table of spellings. The same table lookup finds the header row itself; describeHeader then
 * settles duplicates, a chosen phone column and separate name parts, which joinName can put
 * together. The export adapters leave the header alone and rewrite cells below it, so that the
 * column the table knows as the phone column holds the number to message.
 */
#include "contacts/headers.h"

#include <algorithm>
#include <unordered_map>

#include "contacts/text.h"
#include "core/text.h"

namespace quillomar::contacts {
namespace {

// Every recognised key, after columnKey. Chinese keys come in simplified and
// traditional writing; Malay ones as people abbreviate them (No. H/P -> no_h_p).
const std::unordered_map<std::string_view, HeaderKind>& keyTable() {
  // Built once, on the first call, and only read afterwards, so threads can share it. The keys are
  // views of string literals, which live as long as the program; a key built at run time would
  // dangle here.
  static const std::unordered_map<std::string_view, HeaderKind> table = [] {
    std::unordered_map<std::string_view, HeaderKind> t;
    auto add = [&t](HeaderKind k, std::initializer_list<std::string_view> keys) {
      // emplace keeps the first entry, so a key listed under two kinds would stay with the kind
      // added first.
      for (auto key : keys) t.emplace(key, k);
    };
    add(HeaderKind::Phone,
        {// English
         "tel", "phone", "mobile", "telephone", "phone_no", "phone_number", "mobile_no", "mobile_number",
         "mobile_phone", "mobile_phone_number", "contact_no", "contact_number", "contact_phone", "tel_no",
         "tel_number", "telephone_no", "telephone_number", "cell", "cell_phone", "cellphone", "cell_no",
         "cell_number", "handphone", "hand_phone", "handphone_no", "handphone_number", "hp", "h_p", "hp_no",
         "h_p_no", "no_hp", "no_h_p", "whatsapp", "whatsapp_no", "whatsapp_number", "whatsapp_phone", "wa_no",
         "wa_number", "phone_1_value",
         // Malay
         "no_tel", "telefon", "no_telefon", "nombor_telefon", "no_telefon_bimbit", "telefon_bimbit",
         "nombor_telefon_bimbit", "no_tel_bimbit", "tel_bimbit", "nombor_hp", "nombor_h_p", "no_handphone",
         "nombor_handphone", "no_whatsapp", "nombor_whatsapp", "no_wa", "nombor_wa", "nombor_tel",
         // Chinese, simplified then traditional
         "手机", "电话", "手机号", "电话号码", "手机号码", "联系电话", "电话号", "移动电话", "手提电话", "联系方式",
         "联系号码", "whatsapp号码", "号码", "手機", "電話", "手機號", "電話號碼", "手機號碼", "聯絡電話", "聯繫電話",
         "行動電話", "流動電話", "手提電話", "聯絡方式", "聯繫方式", "聯絡號碼", "whatsapp號碼", "號碼"});
    add(HeaderKind::Tags, {"tag", "tags", "group", "groups", "label", "labels", "label_tag", "category",
                           "categories", "group_membership", "kumpulan", "kategori", "标签", "分组", "群组", "分类",
                           "標籤", "分組", "群組", "分類", "類別"});
    add(HeaderKind::Name, {"name", "full_name", "fullname", "display_name", "contact_name", "customer_name",
                           "client_name", "nama", "nama_penuh", "nama_pelanggan", "nama_ahli", "名字", "姓名",
                           "名称", "全名", "客户名称", "客户姓名", "联系人", "名稱", "客戶名稱", "客戶姓名",
                           "聯絡人", "聯繫人"});
    add(HeaderKind::First,
        {"first_name", "firstname", "given_name", "forename", "nama_pertama", "nama_depan", "名"});
    add(HeaderKind::Middle, {"middle_name", "additional_name"});
    add(HeaderKind::Last, {"last_name", "lastname", "family_name", "surname", "nama_keluarga", "nama_akhir", "姓",
                           "姓氏"});
    // Kept apart from Variable so that the importer can drop the values "opted in" and "opted out"
    // and still keep other texts as a variable.
    add(HeaderKind::Status, {"status"});
    return t;
  }();
  return table;
}

// Tells Chinese keys from Latin ones: in UTF-8 every byte of a non-ASCII character is 0x80 or
// above, so 姓 has no ASCII byte while surname has. The cast is needed because a signed char would
// make those bytes negative and thus below 0x80.
bool hasAscii(std::string_view key) {
  return std::any_of(key.begin(), key.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

}  // namespace

// An unknown key such as "city" becomes a variable, so its column is kept; only an empty key is
// ignored.
HeaderKind kindOfKey(std::string_view key) {
  if (key.empty()) return HeaderKind::Ignored;
  auto it = keyTable().find(key);
  return it == keyTable().end() ? HeaderKind::Variable : it->second;
}

const char* roleName(ColumnRole role) {
  switch (role) {
    case ColumnRole::Phone: return "phone";
    case ColumnRole::Name: return "name";
    case ColumnRole::Tags: return "tags";
    case ColumnRole::Variable: return "variable";
    case ColumnRole::Ignored: return "ignored";
  }
  return "ignored";
}

// Works in two passes, because a name column may stand to the right of the name parts and only a
// full first pass shows whether there is one.
Header describeHeader(const Row& header, size_t chosenPhone) {
  Header h;
  h.cells.resize(header.size());
  // Set before the loop, so that a phone column left of the chosen one already finds the place
  // taken. With tel, name, mobile and choice 2, column 0 becomes a variable and column 2 the
  // phone.
  if (chosenPhone < header.size()) h.phone = chosenPhone;
  bool hasName = false;
  for (size_t i = 0; i < header.size(); ++i) {
    HeaderCell& c = h.cells[i];
    c.text = header[i];
    c.key = columnKey(header[i]);
    c.kind = kindOfKey(c.key);
    // The choice wins over any header text. A chosen column headed "name" thus no longer counts as
    // a name column below, and name parts elsewhere stay in use.
    if (i == chosenPhone) {
      c.kind = HeaderKind::Phone;
    } else if (c.kind == HeaderKind::Phone) {
      if (h.phone == kNoColumn) h.phone = i;
      else c.kind = HeaderKind::Variable;
    } else if (c.kind == HeaderKind::Tags) {
      if (h.tags == kNoColumn) h.tags = i;
      else c.kind = HeaderKind::Variable;
    }
    hasName = hasName || c.kind == HeaderKind::Name;
  }
  for (auto& c : h.cells) {
    bool part = c.kind == HeaderKind::First || c.kind == HeaderKind::Middle || c.kind == HeaderKind::Last;
    if (part && hasName) c.kind = HeaderKind::Variable;
    // Only a family name header without ASCII letters, such as 姓, turns the order round; "surname"
    // leaves it first name first.
    if (part && !hasName && c.kind == HeaderKind::Last && !hasAscii(c.key)) h.familyFirst = true;
    switch (c.kind) {
      case HeaderKind::Phone: c.role = ColumnRole::Phone; break;
      case HeaderKind::Tags: c.role = ColumnRole::Tags; break;
      case HeaderKind::Name:
      case HeaderKind::First:
      case HeaderKind::Middle:
      case HeaderKind::Last: c.role = ColumnRole::Name; break;
      case HeaderKind::Status:
      case HeaderKind::Variable: c.role = ColumnRole::Variable; break;
      case HeaderKind::Ignored: c.role = ColumnRole::Ignored; break;
    }
  }
  return h;
}

size_t phoneColumn(const Row& header) {
  for (size_t i = 0; i < header.size(); ++i)
    if (kindOfKey(columnKey(header[i])) == HeaderKind::Phone) return i;
  return kNoColumn;
}

// A row without cells counts as blank too, as all_of is true for an empty range.
bool blankRow(const Row& row) {
  return std::all_of(row.begin(), row.end(), [](const std::string& c) { return onlyUnicodeSpace(c); });
}

// Blank rows do not use up the ten tries but do count in the index returned: two blank rows, a
// title and then the header give 3.
size_t findHeaderRow(const Table& rows) {
  int seen = 0;
  for (size_t r = 0; r < rows.size() && seen < 10; ++r) {
    if (blankRow(rows[r])) continue;
    ++seen;
    if (phoneColumn(rows[r]) != kNoColumn) return r;
  }
  return kNoColumn;
}

// Empty parts add no space: "A", "" and "B" give "A B", or "BA" with the family name first.
std::string joinName(std::string_view first, std::string_view middle, std::string_view last, bool familyFirst) {
  if (familyFirst) return std::string(last) + std::string(middle) + std::string(first);
  std::string out;
  for (auto part : {first, middle, last}) {
    if (part.empty()) continue;
    if (!out.empty()) out += ' ';
    out += part;
  }
  return out;
}

namespace {

// Yields at least one entry, an empty one for empty text, so callers must check for empty entries.
std::vector<std::string> splitList(std::string_view s) {
  std::vector<std::string> out;
  for (;;) {
    size_t at = s.find(":::");
    out.push_back(trimUnicodeSpace(s.substr(0, at)));
    if (at == std::string_view::npos) break;
    s.remove_prefix(at + 3);
  }
  return out;
}

std::string cell(const Row& row, size_t col) { return col < row.size() ? row[col] : std::string(); }

// Rows may be shorter than the header, so the row grows to reach the column before it is written.
void put(Row& row, size_t col, std::string v) {
  if (row.size() <= col) row.resize(col + 1);
  row[col] = std::move(v);
}

// Google writes "Phone 1 - Value" with "Phone 1 - Type" (or "- Label") beside
// it, several numbers of one kind in one cell; the first mobile number is the
// one to message, else the first number.
void adaptGoogle(Table& rows, size_t from, const std::vector<std::string>& keys) {
  struct Slot {
    size_t value, type;
  };
  std::vector<Slot> slots;
  size_t labels = kNoColumn, first = kNoColumn;
  for (size_t i = 0; i < keys.size(); ++i) {
    const std::string& k = keys[i];
    if (k.starts_with("phone_") && k.ends_with("_value")) {
      // Cuts off "_value", 6 characters: "phone_2_value" leaves "phone_2", whose type is then
      // looked for under "phone_2_type" or "phone_2_label" anywhere in the header.
      std::string stem = k.substr(0, k.size() - 6);
      size_t type = kNoColumn;
      for (size_t j = 0; j < keys.size(); ++j)
        if (keys[j] == stem + "_type" || keys[j] == stem + "_label") type = j;
      slots.push_back({i, type});
      if (k == "phone_1_value") first = i;
    }
    if ((k == "labels" || k == "group_membership") && labels == kNoColumn) labels = i;
  }
  // Without this column the file is not treated as a Google export, and its labels stay untouched
  // as well.
  if (first == kNoColumn) return;
  for (size_t r = from; r < rows.size(); ++r) {
    Row& row = rows[r];
    std::string chosen, fallback;
    for (auto& s : slots) {
      auto numbers = splitList(cell(row, s.value));
      if (numbers.empty() || numbers[0].empty()) continue;
      if (fallback.empty()) fallback = numbers[0];
      // Slots are tried in header order and the first mobile one ends the search. Home "111 :::
      // 222" followed by Mobile "333" gives 333; without the mobile number, 111.
      if (s.type != kNoColumn && asciiLower(cell(row, s.type)).find("mobile") != std::string::npos) {
        chosen = numbers[0];
        break;
      }
    }
    put(row, first, chosen.empty() ? fallback : chosen);
    if (labels == kNoColumn || labels >= row.size()) continue;
    // "* myContacts" and "* starred" are Google's own groups, not the user's labels.
    std::string tags;
    // "* myContacts ::: Family ::: Work" becomes "Family, Work".
    for (auto& l : splitList(row[labels])) {
      if (l.empty() || l[0] == '*') continue;
      tags += (tags.empty() ? "" : ", ") + l;
    }
    row[labels] = tags;
  }
}

// Outlook writes a dozen phone columns; "Mobile Phone" is the one to message,
// else the first other number the contact has, in the file's order.
void adaptOutlook(Table& rows, size_t from, const std::vector<std::string>& keys) {
  // None of these keys is in keyTable, so describeHeader reads such columns as variables and does
  // not take one for the phone.
  static const std::vector<std::string_view> others = {
      "primary_phone", "business_phone", "business_phone_2", "home_phone", "home_phone_2", "other_phone",
      "company_main_phone", "car_phone", "callback", "radio_phone", "assistant_s_phone"};
  size_t mobile = kNoColumn;
  std::vector<size_t> rest;
  for (size_t i = 0; i < keys.size(); ++i) {
    if (keys[i] == "mobile_phone" && mobile == kNoColumn) mobile = i;
    else if (std::find(others.begin(), others.end(), keys[i]) != others.end()) rest.push_back(i);
  }
  if (mobile == kNoColumn || rest.empty()) return;
  for (size_t r = from; r < rows.size(); ++r) {
    Row& row = rows[r];
    // A mobile number already there is never replaced. Otherwise the other number is copied, and
    // its own column keeps it.
    if (!onlyUnicodeSpace(cell(row, mobile))) continue;
    for (size_t c : rest) {
      std::string v = cell(row, c);
      if (onlyUnicodeSpace(v)) continue;
      put(row, mobile, v);
      break;
    }
  }
}

}  // namespace

void adaptContactExports(Table& rows) {
  if (!rows.empty()) adaptContactExportRows(rows[0], rows, 1);
}

// The keys are copied out before any cell changes, and `header` may itself be a row of `rows`, as
// in adaptContactExports; `from` must then lie past it, or the header would be rewritten like a
// contact. Both adapters run on every file and return early when their own columns are missing.
void adaptContactExportRows(const Row& header, Table& rows, size_t from) {
  std::vector<std::string> keys;
  for (auto& h : header) keys.push_back(columnKey(h));
  adaptGoogle(rows, from, keys);
  adaptOutlook(rows, from, keys);
}

}  // namespace quillomar::contacts
