// The platform layer on Windows (run under Wine by the Windows suite): known
// folders, owner-only folders, the instance lock, child processes and the
// application-mode browser candidates.
#include <gtest/gtest.h>

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>
#include <shellapi.h>

#include <filesystem>
#include <fstream>
#include <optional>

#include "core/files.h"
#include "core/lifecycle.h"
#include "core/platform.h"
#include "support/temp_dir.h"
#include "window/launcher.h"
#include "window/look.h"

namespace quillomar {
namespace {

using testing::TempDir;

std::wstring currentUserSid() {
  HANDLE token = nullptr;
  OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token);
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> buf(size);
  GetTokenInformation(token, TokenUser, buf.data(), size, &size);
  CloseHandle(token);
  LPWSTR sid = nullptr;
  ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buf.data())->User.Sid, &sid);
  std::wstring out = sid ? sid : L"";
  LocalFree(sid);
  return out;
}

// The folder's access list as SDDL text.
std::wstring accessList(const std::string& path) {
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (GetNamedSecurityInfoW(platform::wide(path).c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                            nullptr, nullptr, nullptr, &sd) != ERROR_SUCCESS)
    return L"";
  LPWSTR text = nullptr;
  ConvertSecurityDescriptorToStringSecurityDescriptorW(sd, SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &text, nullptr);
  std::wstring out = text ? text : L"";
  LocalFree(text);
  LocalFree(sd);
  return out;
}

TEST(WindowsPlatform, KnownFoldersAndOwnProgram) {
  EXPECT_FALSE(platform::configDir().empty());
  EXPECT_FALSE(platform::cacheDir().empty());
  EXPECT_NE(platform::configDir(), platform::cacheDir());
  std::string exe = platform::exePath();
  EXPECT_TRUE(exe.size() > 4 && exe.substr(exe.size() - 4) == ".exe") << exe;
  EXPECT_TRUE(std::filesystem::exists(platform::fsPath(exe)));
  EXPECT_EQ(lifecycle::appDir(), std::filesystem::path(platform::fsPath(exe)).parent_path().string());
}

TEST(WindowsPlatform, TextRoundTripsThroughWideStrings) {
  for (std::string s : {"", "plain", "Béatrice Ünal", "دفتر", "表情😀"}) {
    SCOPED_TRACE(s);
    EXPECT_EQ(platform::utf8(platform::wide(s)), s);
  }
}

TEST(WindowsPlatform, QuotedArgumentsComeBackUnchanged) {
  std::vector<std::wstring> args = {L"plain", L"", L"with space", L"tab\there", L"quote\"inside", L"trailing\\",
                                    L"C:\\Program Files\\x\\", L"back\\\\\"slash", L"http://127.0.0.1:3000"};
  std::wstring line = L"prog.exe";
  for (auto& a : args) line += L" " + platform::quoteArg(a);
  int n = 0;
  LPWSTR* parsed = CommandLineToArgvW(line.c_str(), &n);
  ASSERT_NE(parsed, nullptr);
  ASSERT_EQ(size_t(n), args.size() + 1);
  for (size_t i = 0; i < args.size(); ++i) EXPECT_EQ(std::wstring(parsed[i + 1]), args[i]) << i;
  LocalFree(parsed);
}

TEST(WindowsPlatform, NewFoldersAreTheUsersAlone) {
  // Protected (nothing inherited from above), full access for this user alone,
  // handed down to what is created inside.
  const std::wstring want = L"D:P(A;OICI;FA;;;" + currentUserSid() + L")";
  ASSERT_EQ(platform::ownerOnlySddl(), want);
  PSECURITY_DESCRIPTOR sd = nullptr;
  ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(want.c_str(), SDDL_REVISION_1, &sd, nullptr));
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  ASSERT_TRUE(GetSecurityDescriptorControl(sd, &control, &revision));
  EXPECT_TRUE(control & SE_DACL_PROTECTED);
  BOOL present = FALSE, defaulted = FALSE;
  PACL dacl = nullptr;
  ASSERT_TRUE(GetSecurityDescriptorDacl(sd, &present, &dacl, &defaulted));
  ASSERT_TRUE(present && dacl);
  EXPECT_EQ(dacl->AceCount, 1);
  LocalFree(sd);

  TempDir dir;
  std::string data = dir.path() + "\\Quillomar-data\\media";
  ASSERT_TRUE(platform::makeDirs(data));
  ASSERT_TRUE(platform::makeDirs(data)) << "an existing folder is fine";
  // Wine keeps no access lists of its own on disk, only the Unix mode it maps
  // them to: others get nothing there.
  std::wstring acl = accessList(dir.path() + "\\Quillomar-data");
  EXPECT_EQ(acl.find(L";;;WD)"), std::wstring::npos) << platform::utf8(acl);
  EXPECT_NE(acl.find(currentUserSid()), std::wstring::npos) << platform::utf8(acl);
}

TEST(WindowsPlatform, NonAsciiDataFolderIsWritable) {
  TempDir dir;
  std::string data = dir.path() + "\\Données été";
  ASSERT_TRUE(platform::makeDirs(data));
  EXPECT_TRUE(platform::canCreateFileIn(data));
  EXPECT_TRUE(std::filesystem::is_empty(platform::fsPath(data))) << "the write test leaves nothing behind";
  EXPECT_FALSE(platform::canCreateFileIn(dir.path() + "\\missing"));
}

// Every file call takes UTF-8 names through the one conversion: names in
// Chinese, with accents and spaces, written, listed, read, renamed and removed
// come back as the same text, and the system sees them as the same wide names.
TEST(WindowsPaths, NamesOutsideAsciiRoundTripThroughEveryFileCall) {
  struct Case {
    const char* name;
    std::wstring wide;
  };
  const Case cases[] = {
      {"客户名单.csv", L"\u5ba2\u6237\u540d\u5355.csv"},
      {"Février données.xlsx", L"F\u00e9vrier donn\u00e9es.xlsx"},
      {"陈伟 José Ng", L"\u9648\u4f1f Jos\u00e9 Ng"},
      {"emoji 😀.png", L"emoji \U0001F600.png"},
  };
  TempDir dir;
  std::string folder = dir.path() + "\\用户 José";
  ASSERT_TRUE(platform::makePrivateDir(folder));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(platform::wide(c.name), c.wide);
    EXPECT_EQ(platform::utf8(c.wide), c.name);
    EXPECT_EQ(platform::fsPath(c.name).wstring(), c.wide);

    std::string path = files::join(folder, c.name);
    EXPECT_EQ(files::name(path), c.name);
    EXPECT_EQ(files::parent(path), folder);
    ASSERT_TRUE(files::append(path, "Name,Phone\n"));
    EXPECT_NE(GetFileAttributesW((platform::wide(folder) + L"\\" + c.wide).c_str()), INVALID_FILE_ATTRIBUTES)
        << "the system knows the file by its wide name";
    EXPECT_TRUE(files::isFile(path));
    EXPECT_EQ(files::size(path), 11u);
    auto text = files::read(path);
    ASSERT_TRUE(text) << text.message();
    EXPECT_EQ(*text, "Name,Phone\n");
    auto listed = files::list(folder);
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].name, c.name);
    EXPECT_EQ(listed[0].path, path);
    ASSERT_TRUE(files::rename(path, path + ".old"));
    EXPECT_FALSE(files::exists(path));
    {
      auto f = platform::openReadWrite(path + ".old");
      ASSERT_TRUE(f) << f.message();
      EXPECT_EQ(*platform::readAll(*f), "Name,Phone\n");
    }
    EXPECT_TRUE(files::remove(path + ".old"));
    EXPECT_TRUE(files::list(folder).empty());
  }
  EXPECT_TRUE(files::canonical(folder).ends_with("\\用户 José")) << files::canonical(folder);
}

// The log and the lock are opened by name with exclusive creation when new and
// without following a reparse point; appends land at the end.
TEST(WindowsPaths, PrivateOpensAppendAndRefuseFoldersAndSecondNames) {
  TempDir dir;
  std::string path = dir.path() + "\\日志 é.log";
  for (int i = 0; i < 2; ++i) {
    auto f = platform::openAppend(path);
    ASSERT_TRUE(f) << f.message();
    ASSERT_TRUE(platform::writeAll(*f, "line\n"));
  }
  EXPECT_EQ(*files::read(path), "line\nline\n");
  ASSERT_TRUE(CreateHardLinkW(platform::wide(dir.path() + "\\second").c_str(), platform::wide(path).c_str(), nullptr));
  EXPECT_FALSE(platform::openAppend(path)) << "a file with another name may be someone else's";
  ASSERT_TRUE(platform::makeDirs(dir.path() + "\\a folder"));
  EXPECT_FALSE(platform::openReadWrite(dir.path() + "\\a folder"));
}

// The support file's zone: never the system's long name.
TEST(WindowsPaths, TimeZoneIsAnOffset) {
  std::string z = platform::timeZoneName(1798675199);
  EXPECT_TRUE(z.size() == 9 && z.rfind("UTC", 0) == 0 && (z[3] == '+' || z[3] == '-') && z[6] == ':') << z;
}

TEST(WindowsPlatform, LockIsExclusiveAndLeavesTheAddressReadable) {
  TempDir dir;
  std::string path = dir.path() + "\\instance.lock";
  auto first = platform::openReadWrite(path);
  ASSERT_TRUE(first);
  ASSERT_TRUE(platform::lockFile(*first));
  ASSERT_TRUE(platform::replaceContent(*first, "http://127.0.0.1:3000"));

  auto second = platform::openReadWrite(path);
  ASSERT_TRUE(second);
  EXPECT_FALSE(platform::lockFile(*second)) << "a second holder is refused at once";
  auto text = platform::readAll(*second);
  ASSERT_TRUE(text) << text.message();
  EXPECT_EQ(*text, "http://127.0.0.1:3000");

  first->close();
  auto third = platform::openReadWrite(path);
  ASSERT_TRUE(third);
  EXPECT_TRUE(platform::lockFile(*third)) << "closing the holder frees the lock";
  ASSERT_TRUE(platform::replaceContent(*third, "http://127.0.0.1:4"));
  EXPECT_EQ(*platform::readAll(*third), "http://127.0.0.1:4") << "shorter content replaces all of it";
}

TEST(WindowsPlatform, ChildProcessesReportTheirExitAndSeeTheGivenEnvironment) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::pair<std::string, std::string>> env;
    int status;
  } cases[] = {
      {"exit status", {"/c", "exit 7"}, {}, 7},
      {"variable set", {"/c", "if \"%QUILLOMAR_PROBE%\"==\"yes it is\" (exit 0) else (exit 3)"},
       {{"QUILLOMAR_PROBE", "yes it is"}}, 0},
      {"variable replaced without regard to case", {"/c", "if \"%Path%\"==\"nowhere\" (exit 0) else (exit 4)"},
       {{"PATH", "nowhere"}}, 0},
  };
  std::string cmd = platform::envVar("ComSpec");
  ASSERT_FALSE(cmd.empty());
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto p = platform::startProcess(cmd, c.args, c.env, true);
    ASSERT_TRUE(p) << p.message();
    auto status = platform::waitProcess(*p);
    ASSERT_TRUE(status) << status.message();
    EXPECT_EQ(*status, c.status);
    platform::releaseProcess(*p);
  }
  EXPECT_FALSE(platform::startProcess("C:\\nowhere\\missing.exe", {}));
}

TEST(WindowsPlatform, KilledChildEndsWithAnError) {
  auto p = platform::startProcess(platform::envVar("ComSpec"), {"/c", "ping -n 30 127.0.0.1 >NUL"}, {}, true);
  ASSERT_TRUE(p);
  platform::killProcess(*p);
  auto status = platform::waitProcess(*p);
  EXPECT_TRUE(!status || *status != 0);
  platform::releaseProcess(*p);
}

TEST(WindowsPlatform, FindsProgramsOnThePath) {
  EXPECT_FALSE(platform::findOnPath("cmd").empty());
  EXPECT_FALSE(platform::findOnPath("rundll32").empty());
  EXPECT_TRUE(platform::findOnPath("surely-no-such-program").empty());
}

TEST(WindowsPlatform, AppModeBrowsersInTheirOrder) {
  TempDir dir;
  auto put = [&](const std::string& rel) {
    std::string p = dir.path() + "\\" + rel;
    ASSERT_TRUE(platform::makeDirs(std::filesystem::path(platform::fsPath(p)).parent_path().string()));
    std::ofstream(platform::fsPath(p)) << "MZ";
  };
  put("x86\\Google\\Chrome\\Application\\chrome.exe");
  put("local\\Microsoft\\Edge\\Application\\msedge.exe");
  put("x86\\Microsoft\\Edge\\Application\\msedge.exe");
  // A folder of that name is no browser.
  ASSERT_TRUE(platform::makeDirs(dir.path() + "\\pf\\Google\\Chrome\\Application\\chrome.exe"));
  std::vector<std::pair<std::wstring, std::string>> vars = {
      {L"ProgramFiles(x86)", dir.path() + "\\x86"}, {L"ProgramFiles", dir.path() + "\\pf"},
      {L"LocalAppData", dir.path() + "\\local"}};
  std::vector<std::wstring> saved;
  for (auto& [k, v] : vars) {
    saved.push_back(platform::wide(platform::envVar(platform::utf8(k))));
    SetEnvironmentVariableW(k.c_str(), platform::wide(v).c_str());
  }
  auto found = window::appModeCandidates();
  for (size_t i = 0; i < vars.size(); ++i) SetEnvironmentVariableW(vars[i].first.c_str(), saved[i].c_str());
  std::vector<std::string> want = {dir.path() + "\\x86\\Microsoft\\Edge\\Application\\msedge.exe",
                                   dir.path() + "\\x86\\Google\\Chrome\\Application\\chrome.exe",
                                   dir.path() + "\\local\\Microsoft\\Edge\\Application\\msedge.exe"};
  EXPECT_EQ(found, want);
}

TEST(WindowsPlatform, ThemeFromTheRegistry) {
  const wchar_t* key = L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";
  struct Case {
    const char* name;
    std::optional<DWORD> value;
    bool asText;
    window::Theme want;
  } cases[] = {
      {"no value", std::nullopt, false, window::Theme::light},
      {"apps use the dark theme", 0, false, window::Theme::dark},
      {"apps use the light theme", 1, false, window::Theme::light},
      {"a value of the wrong type", 0, true, window::Theme::light},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RegDeleteKeyValueW(HKEY_CURRENT_USER, key, L"AppsUseLightTheme");
    if (c.value && c.asText) {
      ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, key, L"AppsUseLightTheme", REG_SZ, L"0", 4), ERROR_SUCCESS);
    } else if (c.value) {
      DWORD v = *c.value;
      ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, key, L"AppsUseLightTheme", REG_DWORD, &v, sizeof v), ERROR_SUCCESS);
    }
    EXPECT_EQ(window::systemTheme(), c.want);
  }
  RegDeleteKeyValueW(HKEY_CURRENT_USER, key, L"AppsUseLightTheme");
}

TEST(WindowsPlatform, MicrophoneSettingsAddress) {
  EXPECT_EQ(window::microphoneSettingsAddress(), "ms-settings:privacy-microphone");
}

}  // namespace
}  // namespace quillomar
