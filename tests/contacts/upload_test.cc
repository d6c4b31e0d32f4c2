// The import body is decoded by hand, in place: it must accept and read
// exactly what the JSON library does, and Base64 exactly as the standard has it.
#include "contacts/upload.h"

#include <gtest/gtest.h>

#include <random>

#include "core/json.h"
#include "core/text.h"

namespace quillomar::contacts {
namespace {

// What the JSON library makes of a body, read the way the route always did.
struct Reference {
  // While this is false the body failed to parse or was not an object, and the other fields keep
  // their defaults.
  bool object = false, hasFile = false;
  std::optional<std::string> csv, xlsx;  // when they are strings
  std::string countryCode, tag;
};

// An exact key wins over one that differs in case; failing that, the first match in the object's
// iteration order is taken. The pointer leads into body, so it is good only while body lives.
const json* member(const json& body, const char* key) {
  if (auto it = body.find(key); it != body.end()) return &*it;
  for (auto it = body.begin(); it != body.end(); ++it) {
    const std::string& k = it.key();
    std::string a, b = key;
    // The cast matters for bytes above 127: std::tolower is undefined for negative values other
    // than EOF, and char may be signed.
    for (char ch : k) a += char(std::tolower(static_cast<unsigned char>(ch)));
    for (char& ch : b) ch = char(std::tolower(static_cast<unsigned char>(ch)));
    if (a == b) return &*it;
  }
  return nullptr;
}

Reference reference(const std::string& body) {
  Reference r;
  auto v = parseJSON(body);
  if (!v || !v->is_object()) return r;
  r.object = true;
  // A number is written out again from its parsed value, so 60 gives "60" but 6.0e1 gives "60.0".
  // Booleans, null, arrays and objects count as an empty text, the same as a missing key.
  auto text = [&](const char* key) -> std::string {
    const json* m = member(*v, key);
    if (!m) return "";
    if (m->is_string()) return m->get<std::string>();
    if (m->is_number()) return m->dump();
    return "";
  };
  const json* csv = member(*v, "csv");
  const json* xlsx = member(*v, "xlsx");
  // The type decides, not the content: {"xlsx":"","csv":5} has a file, {"xlsx":5} has none.
  r.hasFile = (csv && csv->is_string()) || (xlsx && xlsx->is_string());
  if (csv && csv->is_string()) r.csv = csv->get<std::string>();
  if (xlsx && xlsx->is_string()) r.xlsx = xlsx->get<std::string>();
  r.countryCode = text("countryCode");
  r.tag = text("tag");
  return r;
}

void expectSame(const std::string& body) {
  Reference want = reference(body);
  // Decoding happens in place and may overwrite its input, so it gets a copy and the reference
  // result comes from the untouched body.
  std::string copy = body;
  auto got = decodeUploadBody(copy);
  // A failed ASSERT leaves this helper but not the test that called it, so the callers' loops
  // carry on.
  ASSERT_EQ(got.has_value(), want.object);
  if (!got) return;
  EXPECT_EQ(got->hasFile, want.hasFile);
  // A number in place of the file reads as written; either way no file comes of it.
  if (want.csv) {
    EXPECT_EQ(got->csv, *want.csv);
  }
  if (want.xlsx) {
    EXPECT_EQ(got->xlsx, *want.xlsx);
  }
  EXPECT_EQ(got->countryCode, want.countryCode);
  EXPECT_EQ(got->tag, want.tag);
}

TEST(UploadBody, ReadsWhatTheJSONLibraryReads) {
  // Bodies holding NUL bytes state their length, because a string built from a bare literal stops
  // at the first NUL: {"csv":"x"} is 11 bytes, and two NULs make 13. The arrays nested 100,000
  // deep would cost a decoder that recurses one stack frame or more per level.
  const std::vector<std::string> bodies = {
      R"({"csv":"phone\nname","countryCode":"60","tag":"VIP"})",
      R"({"xlsx":"UEsDBA==","csv":"ignored","countryCode":60})",
      R"( {"CSV" : "a" , "csv":"b"} )",
      R"({"Csv":"a","cSV":"b"})",
      R"({"csv":"first","csv":"second"})",
      R"({"csv":"x","countryCode":6.0e1,"tag":-0})",
      R"({"csv":"x","countryCode":1e400})",
      R"({"csv":"x","countryCode":99999999999999999999})",
      R"({"csv":"x","countryCode":true,"tag":null})",
      R"({"csv":"x","tag":{"a":[1,2,{"b":[]}],"c":{}}})",
      R"({"csv":"esc \" \\ \/ \b \f \n \r \t \u0041 \u00e9 \u4e2d \ud83d\ude00 \u0000"})",
      "{\"csv\":\"caf\xC3\xA9 \xE6\x89\x8B\xE6\x9C\xBA \xF0\x9F\x98\x80\"}",
      "\xEF\xBB\xBF{\"csv\":\"after a byte order mark\"}",
      R"({"csv":"lone \ud800 surrogate"})",
      R"({"csv":"lone \udc00 low"})",
      R"({"csv":"\ud800\u0041"})",
      R"({"csv":"bad \x escape"})",
      R"({"csv":"bad \u12 hex"})",
      "{\"csv\":\"raw\ttab\"}",
      "{\"csv\":\"bad \xC0\xAF utf8\"}",
      "{\"csv\":\"surrogate \xED\xA0\x80 in utf8\"}",
      "{\"csv\":\"cut \xE6\x89\"}",
      R"({"csv":"unterminated)",
      R"({"csv":"x",})",
      R"({"csv":"x"} trailing)",
      R"({"csv":"x"}{})",
      R"({csv:"x"})",
      R"({"csv" "x"})",
      R"({"csv":01})",
      R"({"csv":1.})",
      R"({"csv":-})",
      R"({"csv":1e})",
      R"({"csv":.5})",
      R"({"csv":tru})",
      R"({"csv":"x","n":[1,]})",
      R"({"csv":"x","n":[,1]})",
      R"({"csv":"x","n":{"a":1,}})",
      R"({"csv":"x","n":{"a"}})",
      R"({"csv":"x","n":[1 2]})",
      R"({"csv":"x","n":[[[]]})",
      R"({"csv":"x","n":]})",
      "[1,2]",
      "\"string\"",
      "42",
      "null",
      "",
      "   ",
      "{}",
      R"({"xlsx":5})",
      R"({"xlsx":"","csv":5})",
      "{\"xls0\":\"UEA==\",\"c\xFF\xBB\xBFtryCode\":96,\"Sxls0\":\"UEA==\",\"countryCode\":96,\"S\":\"ignoree\"}",
      std::string("{\"csv\":\"x\"}\0\0", 13),
      std::string("{\"csv\":\"x\"}\0trailing", 19),
      std::string("{\"csv\":\"x\0y\"}", 13),
      std::string("{\"csv\":1\0}", 10),
      std::string("{\"csv\":\"x\",\"deep\":") + std::string(100000, '[') + std::string(100000, ']') + "}",
      std::string("{\"csv\":\"x\",\"deep\":") + std::string(100000, '[') + "}",
  };
  for (auto& b : bodies) {
    // The deeply nested bodies run to 100,000 bytes and more, so the trace shows just the start.
    SCOPED_TRACE(b.substr(0, 80));
    expectSame(b);
  }
}

TEST(UploadBody, SurvivesRandomDamage) {
  const std::string seed =
      R"({"csv":"phone,name\n\u0030123 \"x\"","countryCode":60,"tag":"a;b","n":[1,{"k":null}],"xlsx":"QUJD"})";
  // A fixed seed gives the same damaged bodies on each run, so a failure can be repeated.
  std::mt19937 rng(99);
  // Mostly characters that mean something in JSON, plus the bytes of a two-byte character and the
  // start of a UTF-8 surrogate, so damage lands on grammar and encoding alike.
  const std::string alphabet = "{}[]\",:\\u0123456789abcdefABCDEF-+.eE \t\ntrue\xC3\xA9\xED\xA0";
  for (int i = 0; i < 20000; ++i) {
    std::string b = seed;
    for (int k = 0, n = 1 + int(rng() % 3); k < n; ++k) {
      // The position may be one past the end. An insert there appends, while overwriting and
      // erasing are skipped by their size checks.
      size_t pos = rng() % (b.size() + 1);
      switch (rng() % 3) {
        case 0: if (pos < b.size()) b[pos] = alphabet[rng() % alphabet.size()]; break;
        case 1: if (pos < b.size()) b.erase(pos, 1 + rng() % 3); break;
        default: b.insert(pos, 1, alphabet[rng() % alphabet.size()]);
      }
    }
    SCOPED_TRACE(b);
    expectSame(b);
    // Stops at the first body that differs, since the later ones could add thousands of similar
    // reports.
    if (HasFailure()) break;
  }
}

TEST(UploadBody, Base64) {
  // An empty optional means the text is refused, which differs from the empty string that empty
  // input decodes to.
  struct Case { std::string in; std::optional<std::string> want; };
  // Whitespace may fall anywhere, even before the padding: "QU\r\nJD QQ\t==" reads as QUJDQQ== and
  // gives ABCA. "/+8A" holds the values 63, 62, 60 and 0, which make the bytes FF EF 00; its
  // expected string needs a length to keep the last one.
  std::vector<Case> cases = {
      {"", std::string()},
      {"QUJD", std::string("ABC")},
      {"QUI=", std::string("AB")},
      {"QQ==", std::string("A")},
      {"QU\r\nJD QQ\t==", std::string("ABCA")},
      {"/+8A", std::string("\xFF\xEF\x00", 3)},
      {"QUJ", std::nullopt},
      {"QQ=", std::nullopt},
      {"Q===", std::nullopt},
      {"QQ==QUJD", std::nullopt},
      {"QU=D", std::nullopt},
      {"QU*D", std::nullopt},
      {"QUJD-_==", std::nullopt},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(base64DecodeSkippingSpace(c.in), c.want);
  }
}

}  // namespace
}  // namespace quillomar::contacts
