/*
 * Checks the update code from manifest text to web address. A manifest is parsed into an Update,
 * updateMessage turns that into one fixed text, and verifyUpdate checks a signature over this text
 * against a list of keys. The signing tests therefore sign a good Update first and then change it,
 * to see which changes break the signature. The remaining tests cover version order, which
 * addresses may be used, redirect targets and escaping a file name, and they need no keys.
 */
#include "maintenance/manifest.h"

#include <gtest/gtest.h>

#include "core/digest.h"
#include "maintenance/fetch.h"
#include "maintenance/update_fixture.h"

namespace quillomar::maintenance {
namespace {

using testkit::TestKey;

// Two valid fingerprints of 64 lower-case hex digits. They differ, so a test notices when one
// platform gets the other's.
const std::string kHashA(64, 'a');
const std::string kHashB = std::string(32, '0') + std::string(32, 'f');

// The good manifest that the cases start from. Windows is listed first on purpose for the order
// check: the message must put linux first.
Update twoPlatforms() {
  Update u;
  u.version = "1.26.0";
  u.notes = "Faster imports";
  u.files = {{"windows", "Quillomar.exe"}, {"linux", "quillomar"}};
  u.sha256 = {{"windows", kHashA}, {"linux", kHashB}};
  return u;
}

TEST(UpdateMessage, CoversEveryPlatformInByteOrder) {
  auto m = updateMessage(twoPlatforms());
  ASSERT_TRUE(m.ok()) << m.message();
  // The signed text is a fixed first line, the version, the hash of the notes and one
  // platform=file=fingerprint line per platform, each ended by a line feed. Hashing the notes
  // keeps line feeds inside them from looking like further lines.
  EXPECT_EQ(*m, "quillomar-update-v1\n1.26.0\n" + sha256Hex("Faster imports") + "\n" + "linux=quillomar=" + kHashB +
                    "\n" + "windows=Quillomar.exe=" + kHashA + "\n");
  // An empty text's SHA-256, so the notes hash is of the bytes and nothing else.
  EXPECT_EQ(sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(UpdateMessage, FingerprintIsTrimmedAndLowered) {
  Update u = twoPlatforms();
  // Two spaces, 64 capital A and a line feed must come out as kHashA, so both sides sign the same
  // text however the fingerprint was typed.
  u.sha256["windows"] = "  " + std::string(64, 'A') + "\n";
  auto m = updateMessage(u);
  ASSERT_TRUE(m.ok());
  EXPECT_NE(m->find("windows=Quillomar.exe=" + kHashA + "\n"), std::string::npos);
}

TEST(UpdateMessage, Refusals) {
  struct Case {
    std::string name;
    std::function<void(Update&)> change;
    std::string error;
  };
  std::vector<Case> cases = {
      {"no version", [](Update& u) { u.version.clear(); }, "version.json names no version or no programs"},
      {"no files", [](Update& u) { u.files.clear(); }, "version.json names no version or no programs"},
      {"missing fingerprint", [](Update& u) { u.sha256.erase("linux"); }, "version.json has no usable SHA-256 for linux"},
      {"short fingerprint", [](Update& u) { u.sha256["windows"] = "abc"; },
       "version.json has no usable SHA-256 for windows"},
      {"line feed in file name", [](Update& u) { u.files["linux"] = "a\nb"; },
       "version.json has no usable SHA-256 for linux"},
      {"equals sign in platform", [](Update& u) {
         // The equals sign separates the fields and the line feed ends an entry, so a name holding
         // either could be read in two ways. This entry has a file and a good fingerprint, which
         // leaves the platform name as the only reason to refuse it.
         u.files["x=y"] = "f";
         u.sha256["x=y"] = kHashA;
       }, "version.json has no usable SHA-256 for x=y"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    Update u = twoPlatforms();
    c.change(u);
    auto m = updateMessage(u);
    ASSERT_FALSE(m.ok());
    EXPECT_EQ(m.message(), c.error);
  }
}

TEST(VerifyUpdate, AcceptsOnlyTheReleaseKeysOverTheExactManifest) {
  // Two separate keys: key signs every case, and other stands for a key that did not.
  TestKey key, other;
  struct Case {
    std::string name;
    std::function<void(Update&)> change;  // after signing
    std::vector<std::string> keys;
    bool ok;
  };
  // One matching key in the list is enough, and an unreadable one is skipped without failing the
  // rest. The short signature is proper Base64 around 63 bytes, so it gets past decoding and fails
  // later. A fingerprint changed only in case and spaces still verifies, because the message is
  // built from the cleaned form.
  std::vector<Case> cases = {
      {"signed, hex key", [](Update&) {}, {key.publicHex()}, true},
      {"signed, Base64 key", [](Update&) {}, {key.publicBase64()}, true},
      {"second of two keys", [](Update&) {}, {other.publicHex(), key.publicHex()}, true},
      {"unreadable key passed over", [](Update&) {}, {"not a key", key.publicBase64()}, true},
      {"unsigned", [](Update& u) { u.sig.clear(); }, {key.publicHex()}, false},
      {"notes changed after signing", [](Update& u) { u.notes += "!"; }, {key.publicHex()}, false},
      {"version changed after signing", [](Update& u) { u.version = "9.0"; }, {key.publicHex()}, false},
      {"fingerprint changed after signing", [](Update& u) { u.sha256["linux"] = kHashA; }, {key.publicHex()}, false},
      {"another key", [](Update&) {}, {other.publicHex()}, false},
      {"no keys", [](Update&) {}, {}, false},
      {"signature not Base64", [](Update& u) { u.sig = "%%%" + u.sig.substr(3); }, {key.publicHex()}, false},
      {"signature too short", [](Update& u) { u.sig = base64Encode(std::string(63, 'x')); }, {key.publicHex()}, false},
      {"upper-case fingerprint still verifies",
       [](Update& u) { u.sha256["windows"] = " " + std::string(64, 'A') + " "; }, {key.publicHex()}, true},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    Update u = twoPlatforms();
    // Signing has to come before the change, or the signature would cover the altered manifest and
    // the tampering cases would pass.
    key.signInto(u);
    c.change(u);
    EXPECT_EQ(verifyUpdate(c.keys, u), c.ok);
  }
}

TEST(VerifyUpdate, PlatformWithoutFingerprintFailsTheWholeManifest) {
  TestKey key;
  Update u = twoPlatforms();
  // Built while linux still has its fingerprint. Once that is erased no message can be made from
  // u, so verification fails as a whole instead of passing on the windows entry alone.
  auto m = updateMessage(u);
  u.sha256.erase("linux");
  u.sig = key.sign(*m);  // a signature over the complete manifest
  EXPECT_FALSE(verifyUpdate({key.publicHex()}, u));
}

TEST(ParseUpdate, ReadsKeysAndRejectsWrongTypes) {
  auto u = parseUpdate(R"({"version":"1.2","notes":"n","files":{"windows":"Q.exe"},"sha256":{"windows":"h"},"sig":"s"})");
  ASSERT_TRUE(u);
  EXPECT_EQ(u->version, "1.2");
  EXPECT_EQ(u->files.at("windows"), "Q.exe");
  EXPECT_EQ(u->sig, "s");
  // Absent keys are fine at this stage; updateMessage is what refuses a manifest without programs.
  // A key that is present with the wrong type fails here.
  EXPECT_TRUE(parseUpdate(R"({"version":"1.2"})"));
  for (const char* bad : {"not json", "[]", R"({"version":3})", R"({"version":"1","files":{"windows":1}})"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(parseUpdate(bad));
  }
}

TEST(Newer, VersionOrder) {
  struct Case {
    std::string a, b;
    bool newer;
  };
  std::vector<Case> cases = {
      {"1.25.10", "1.25.9", true},  {"1.25.9", "1.25.10", false}, {"1.26", "1.25.2", true},
      {"1.25.2.0", "1.25.2", false}, {"1.25.2", "1.25.2.0", false}, {"1.25.2.1", "1.25.2", true},
      {"v1.26", "1.25.2", true},    {" 1.25.3 ", "1.25.2", true},  {"1.25.2", "1.25.2", false},
      {"", "1.25.2", false},        {"1.5x5.3", "1.0.3", false},    {"2-beta", "1.9", true},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.a + " vs " + c.b);
    EXPECT_EQ(newer(c.a, c.b), c.newer);
  }
  EXPECT_EQ(parseVer("v1.26"), (std::vector<long long>{1, 26}));
}

TEST(SecureURL, HttpsAnywherePlainHttpOnlyToThisMachine) {
  struct Case {
    std::string url;
    bool ok;
  };
  std::vector<Case> cases = {
      {"https://updates.example.com/download/Q.exe", true},
      {"HTTPS://updates.example.com", true},
      {"http://127.0.0.1:8080/download/x", true},
      {"http://localhost/download/x", true},
      {"http://localhost:9", true},
      {"http://LOCALHOST/x", false},
      {"http://127.0.0.2/x", false},
      {"http://example.com/x", false},
      {"http://127.0.0.1.example.com/x", false},
      {"http://127.0.0.1@example.com/x", false},
      {"ftp://127.0.0.1/x", false},
      {"127.0.0.1/x", false},
      {"", false},
      {"https://bad host/x", false},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(secureURL(c.url), c.ok);
  }
}

TEST(ResolveReference, RedirectTargets) {
  auto base = parseURL("https://a.example:8443/dir/file?x=1");
  ASSERT_TRUE(base);
  struct Case {
    std::string loc, want;
  };
  // Each form keeps less or more of the base: "//" keeps only the scheme, "/root" the host and
  // port too, "other" replaces the last path part, and "?q=2" keeps the whole path but drops x=1.
  std::vector<Case> cases = {
      {"http://b.example/y", "http://b.example/y"},
      {"//c.example/z", "https://c.example/z"},
      {"/root", "https://a.example:8443/root"},
      {"other", "https://a.example:8443/dir/other"},
      {"?q=2", "https://a.example:8443/dir/file?q=2"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.loc);
    EXPECT_EQ(resolveReference(*base, c.loc), c.want);
  }
}

TEST(EscapeSegment, KeepsTheNameOneSegment) {
  EXPECT_EQ(escapeSegment("Quillomar-1.26.exe"), "Quillomar-1.26.exe");
  // The slashes become %2F, so the two dots stay inside one name and cannot climb a folder. The
  // question mark and hash would otherwise start a query or a fragment.
  EXPECT_EQ(escapeSegment("a b/../c?d#e"), "a%20b%2F..%2Fc%3Fd%23e");
}

}  // namespace
}  // namespace quillomar::maintenance
