#include "contacts/short_texts.h"

#include <cstring>
#include <memory>
#include <unordered_map>

#include "core/mutex.h"
#include "core/text.h"

namespace quillomar::contacts {
namespace {

// Beyond these the texts are not kept and short searches read every contact:
// a list of many scripts has many more pairs of characters than one of Latin
// letters and digits (about 1,500), and each keeps up to a page of ids.
constexpr size_t kPage = 200;
constexpr size_t kMaxTexts = 50000;
constexpr size_t kMaxIds = 1000000;

struct Entry {
  int64_t count = 0;
  int64_t last = 0;  // the contact counted last, so a contact counts once
  std::vector<int64_t> ids;
};

struct Texts {
  std::string token;
  int64_t n = -1;
  bool usable = false;
  // One ASCII character at its byte, two at 128 + 128 * first + second; the
  // rest by their bytes packed into a number (no NUL, at most eight bytes).
  std::vector<Entry> ascii = std::vector<Entry>(128 + 128 * 128);
  std::unordered_map<uint64_t, Entry> other;
};

struct Current {
  Mutex mu;
  std::shared_ptr<const Texts> texts GUARDED_BY(mu);
};
Current& current() {
  static Current c;
  return c;
}

// One gathering at a time; a second one would only repeat the first.
Mutex& gathering() {
  static Mutex mu;
  return mu;
}

// The slot of a text of ASCII characters in `ascii`, or npos; `key` is then
// its key in `other`.
size_t asciiSlot(std::string_view gram, uint64_t& key) {
  auto a = static_cast<unsigned char>(gram[0]);
  if (gram.size() == 1 && a < 128) return a;
  if (gram.size() == 2 && a < 128 && static_cast<unsigned char>(gram[1]) < 128)
    return 128 + 128 * a + static_cast<unsigned char>(gram[1]);
  key = 0;
  for (char ch : gram) key = key << 8 | static_cast<unsigned char>(ch);
  return std::string_view::npos;
}

struct Gatherer {
  Texts& texts;
  size_t ids = 0;
  std::vector<size_t> starts;
  std::string folded;

  void count(std::string_view gram, int64_t id) {
    uint64_t key;
    size_t slot = asciiSlot(gram, key);
    Entry* e = slot != std::string_view::npos ? &texts.ascii[slot] : &texts.other[key];
    if (e->last == id) return;
    e->last = id;
    ++e->count;
    if (e->ids.size() < kPage) {
      e->ids.push_back(id);
      ++ids;
    }
  }

  // Every run of one and two characters of `text`, as LIKE reads it: up to
  // its first NUL, ASCII letters made small. False for invalid UTF-8, which
  // LIKE reads its own way.
  bool add(const unsigned char* raw, int64_t id) {
    if (!raw) return true;
    folded = asciiLower(std::string_view(reinterpret_cast<const char*>(raw)));
    starts.clear();
    for (size_t i = 0; i < folded.size();) {
      starts.push_back(i);
      if (nextCodePoint(folded, i) < 0) return false;
    }
    starts.push_back(folded.size());
    for (size_t k = 0; k + 1 < starts.size(); ++k) {
      count(std::string_view(folded).substr(starts[k], starts[k + 1] - starts[k]), id);
      if (k + 2 < starts.size()) count(std::string_view(folded).substr(starts[k], starts[k + 2] - starts[k]), id);
    }
    return true;
  }
};

}  // namespace

Status gatherShortTexts(db::Db& db) {
  MutexLock busy(gathering());
  auto rd = db.read();
  auto v = contactsVersion(rd);
  if (!v) return v.error();
  if (!v->settled) return {};
  {
    Current& c = current();
    MutexLock l(c.mu);
    if (c.texts && c.texts->token == v->token && c.texts->n == v->n) return {};
  }
  auto texts = std::make_shared<Texts>();
  texts->token = v->token;
  texts->n = v->n;
  auto st = rd.prepare("SELECT id, name, phone FROM contacts ORDER BY id DESC");
  if (!st) return st.error();
  Gatherer g{*texts};
  bool usable = true;
  for (;;) {
    auto row = st->step();
    if (!row) return row.error();
    if (!*row) break;
    int64_t id = st->i64(0);
    if (!g.add(sqlite3_column_text(st->raw(), 1), id) || !g.add(sqlite3_column_text(st->raw(), 2), id) ||
        texts->other.size() > kMaxTexts || g.ids > kMaxIds) {
      usable = false;
      break;
    }
  }
  if (!usable) {
    // Kept all the same, empty, so the version is not read again every time.
    texts->ascii.clear();
    texts->ascii.shrink_to_fit();
    texts->other.clear();
  }
  texts->usable = usable;
  Current& c = current();
  MutexLock l(c.mu);
  c.texts = std::move(texts);
  return {};
}

std::optional<ShortHits> shortHits(const ContactsVersion& version, std::string_view needle) {
  std::shared_ptr<const Texts> texts;
  {
    Current& c = current();
    MutexLock l(c.mu);
    texts = c.texts;
  }
  if (!version.settled || !texts || !texts->usable || texts->token != version.token || texts->n != version.n)
    return std::nullopt;
  std::string folded = asciiLower(needle);
  uint64_t key;
  size_t slot = asciiSlot(folded, key);
  if (slot != std::string_view::npos) return ShortHits{texts->ascii[slot].count, texts->ascii[slot].ids};
  auto it = texts->other.find(key);
  if (it == texts->other.end()) return ShortHits{};
  return ShortHits{it->second.count, it->second.ids};
}

}  // namespace quillomar::contacts
