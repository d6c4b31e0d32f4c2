// The platform layer on Windows: known folders, owner-only folders and files,
// the instance lock, child processes and the default-browser opener.
#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <aclapi.h>
#include <knownfolders.h>
#include <sddl.h>
#include <shlobj.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <thread>

#include "core/platform.h"

namespace quillomar::platform {
namespace {

}  // namespace

// The first call only measures, the second one fills. Empty input returns early because the API
// treats a length of 0 as an error. Without the strict flag, invalid UTF-8 turns into replacement
// characters and does not fail.
std::wstring wide(const std::string& s) {
  if (s.empty()) return L"";
  int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), int(s.size()), nullptr, 0);
  std::wstring w(size_t(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), int(s.size()), w.data(), n);
  return w;
}

// The reverse of wide, with the same measure-then-fill steps. The lengths differ between the two
// forms: a character outside the basic plane is two wide units but four bytes.
std::string utf8(const std::wstring& w) {
  if (w.empty()) return "";
  int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), int(w.size()), nullptr, 0, nullptr, nullptr);
  std::string s(size_t(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.data(), int(w.size()), s.data(), n, nullptr, nullptr);
  return s;
}

// Gives no value for an unknown name, for bytes that are invalid in strict mode, and when none of
// the candidate code pages is installed. Without strict, invalid bytes are replaced and the text
// still comes back.
std::optional<std::string> codePageToUTF8(std::string_view bytes, const std::string& page, bool strict) {
  std::string name;
  for (char c : page) name += char(std::tolower(static_cast<unsigned char>(c)));
  // Older Wine and some Windows setups lack GB18030; GBK, which it extends,
  // reads what Chinese Windows writes by default.
  std::vector<UINT> pages;
  // Two families are computed from the digits in the name: windows-1251 has its last digit at
  // index 11, giving 1250 + 1 = 1251, and iso-8859-15 gives 28590 + 15 = 28605. Names are compared
  // in lower case, so the spelling of the label does not matter.
  if (name == "gb18030") pages = {54936, 936};
  else if (name == "gbk" || name == "gb2312" || name == "cp936" || name == "euc-cn") pages = {936};
  else if (name == "big5" || name == "big5-hkscs" || name == "cp950") pages = {950};
  else if (name == "shift_jis" || name == "sjis" || name == "cp932") pages = {932};
  else if (name == "euc-kr" || name == "cp949" || name == "ks_c_5601-1987") pages = {949};
  else if (name == "koi8-r") pages = {20866};
  else if (name.rfind("windows-125", 0) == 0 && name.size() == 12 && std::isdigit(static_cast<unsigned char>(name[11])))
    pages = {UINT(1250 + (name[11] - '0'))};
  else if (name == "cp1252" || name == "latin1") pages = {1252};
  else if (name.rfind("iso-8859-", 0) == 0 && name.size() <= 11 && std::isdigit(static_cast<unsigned char>(name[9])))
    pages = {UINT(28590 + std::atoi(name.c_str() + 9))};
  else return std::nullopt;
  // Comes after the name lookup, so an unknown name is still reported for empty input, and before
  // the conversion, which would reject a length of 0.
  if (bytes.empty()) return std::string();
  for (UINT cp : pages) {
    DWORD flags = strict ? MB_ERR_INVALID_CHARS : 0;
    int n = MultiByteToWideChar(cp, flags, bytes.data(), int(bytes.size()), nullptr, 0);
    // Only a missing code page moves on to the next candidate. Bytes that do not fit the page end
    // the attempt.
    if (n <= 0) {
      if (GetLastError() == ERROR_INVALID_PARAMETER) continue;  // code page not installed
      return std::nullopt;
    }
    std::wstring w(size_t(n), L'\0');
    MultiByteToWideChar(cp, flags, bytes.data(), int(bytes.size()), w.data(), n);
    return utf8(w);
  }
  return std::nullopt;
}

// Quotes one argument so that the usual Windows argument parsing gives back the same text. An
// empty argument needs quotes too, or it would vanish from the command line.
std::wstring quoteArg(const std::wstring& a) {
  if (!a.empty() && a.find_first_of(L" \t\n\v\"") == std::wstring::npos) return a;
  std::wstring out = L"\"";
  size_t slashes = 0;
  for (wchar_t c : a) {
    // Backslashes are counted and held back, because their meaning depends on what follows: they
    // are special only before a quote.
    if (c == L'\\') {
      ++slashes;
      continue;
    }
    // Before a quote each backslash is doubled and one more escapes the quote itself, so two
    // backslashes and a quote become five backslashes and a quote. Before other characters they
    // are written unchanged.
    if (c == L'"') out.append(slashes * 2 + 1, L'\\');
    else out.append(slashes, L'\\');
    slashes = 0;
    out += c;
  }
  // These stand before the closing quote and are doubled, or the last one would escape it: a
  // folder name with a space and one trailing backslash ends in two backslashes and the quote.
  out.append(slashes * 2, L'\\');
  out += L'"';
  return out;
}

namespace {

// The default code is read at the moment of the call, so callers that do other work after a
// failure save the code first and pass it in. A code without a system text is shown as its number.
Error winErr(const std::string& what, DWORD code = GetLastError()) {
  wchar_t* text = nullptr;
  DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string msg = n ? utf8(std::wstring(text, n)) : "error " + std::to_string(code);
  // The system allocated this buffer, so LocalFree has to release it.
  if (text) LocalFree(text);
  while (!msg.empty() && (msg.back() == '\n' || msg.back() == '\r' || msg.back() == '.')) msg.pop_back();
  return err(what + ": " + msg);
}

std::string knownFolder(REFKNOWNFOLDERID id) {
  PWSTR path = nullptr;
  std::string out;
  if (SHGetKnownFolderPath(id, 0, nullptr, &path) == S_OK && path) out = utf8(path);
  // The buffer has to be released after a failure as well, and CoTaskMemFree accepts null.
  CoTaskMemFree(path);
  return out;
}

// Security for new folders and files: full access for the current user alone,
// nothing inherited from the folder above; what is created inside inherits it.
class OwnerOnly {
 public:
  // sa_ only points at the descriptor, so the object must outlive each call that is given get().
  OwnerOnly() {
    std::wstring sddl = ownerOnlySddl();
    if (!sddl.empty())
      ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &sd_, nullptr);
    sa_.nLength = sizeof sa_;
    sa_.lpSecurityDescriptor = sd_;
    sa_.bInheritHandle = FALSE;
  }
  ~OwnerOnly() {
    if (sd_) LocalFree(sd_);
  }
  // A copy would free the same descriptor a second time.
  OwnerOnly(const OwnerOnly&) = delete;
  // Null when the descriptor could not be built: the system default then applies.
  SECURITY_ATTRIBUTES* get() { return sd_ ? &sa_ : nullptr; }

 private:
  PSECURITY_DESCRIPTOR sd_ = nullptr;
  SECURITY_ATTRIBUTES sa_{};
};

// Variable names ignore case on Windows, so Path and PATH are the same variable. The ordinal
// comparison does not depend on the user's language.
bool sameName(const std::wstring& a, const std::wstring& b) {
  return CompareStringOrdinal(a.c_str(), int(a.size()), b.c_str(), int(b.size()), TRUE) == CSTR_EQUAL;
}

// The current environment with the given variables replaced, as a sorted
// block for CreateProcessW.
std::wstring environmentBlock(const std::vector<std::pair<std::string, std::string>>& extra) {
  std::vector<std::wstring> vars;
  if (wchar_t* env = GetEnvironmentStringsW()) {
    // The block is a row of null-terminated strings closed by an empty one, so each step skips the
    // text and its null.
    for (wchar_t* p = env; *p; p += wcslen(p) + 1) {
      std::wstring kv = p;
      // Searching from index 1 makes the name of "=C:=C:\work" come out as "=C:" and not as an
      // empty string.
      size_t eq = kv.find(L'=', 1);  // names like "=C:" begin with '='
      std::wstring name = kv.substr(0, eq);
      bool replaced = std::any_of(extra.begin(), extra.end(), [&](auto& e) { return sameName(wide(e.first), name); });
      if (!replaced) vars.push_back(kv);
    }
    FreeEnvironmentStringsW(env);
  }
  for (auto& [k, v] : extra) vars.push_back(wide(k) + L"=" + wide(v));
  // Windows expects the block sorted by name without regard to case.
  std::sort(vars.begin(), vars.end(), [](const std::wstring& a, const std::wstring& b) {
    return CompareStringOrdinal(a.c_str(), int(a.size()), b.c_str(), int(b.size()), TRUE) == CSTR_LESS_THAN;
  });
  // The nulls are part of the string: A=1 and B=2 become A=1, null, B=2, null, and one more null
  // that ends the block.
  std::wstring block;
  for (auto& v : vars) {
    block += v;
    block += L'\0';
  }
  block += L'\0';
  return block;
}

bool isFile(const std::wstring& p) {
  DWORD a = GetFileAttributesW(p.c_str());
  return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

}  // namespace

// Builds the access list as text: P blocks inheritance from above, OICI passes the entry on to
// files and folders created inside, FA is full access, and the one entry names the current user.
// Any failure gives an empty string.
std::wstring ownerOnlySddl() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return L"";
  DWORD size = 0;
  // This call is expected to fail; it only reports how large the buffer must be.
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> buf(size);
  LPWSTR sid = nullptr;
  std::wstring sddl;
  // The Sid pointer leads into buf, so buf has to stay alive until the text form has been made.
  if (size && GetTokenInformation(token, TokenUser, buf.data(), size, &size) &&
      ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buf.data())->User.Sid, &sid)) {
    sddl = L"D:P(A;OICI;FA;;;" + std::wstring(sid) + L")";
    LocalFree(sid);
  }
  CloseHandle(token);
  return sddl;
}

std::string configDir() { return knownFolder(FOLDERID_RoamingAppData); }
std::string cacheDir() { return knownFolder(FOLDERID_LocalAppData); }

std::string exePath() {
  std::wstring buf(MAX_PATH, L'\0');
  // A path that does not fit fills the whole buffer and returns its size, so a result equal to the
  // size means trying again with twice the room.
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, buf.data(), DWORD(buf.size()));
    if (n == 0) return "";
    if (n < buf.size()) {
      buf.resize(n);
      break;
    }
    buf.resize(buf.size() * 2);
  }
  // Opening the file and asking for its final path resolves links on the way. Access 0 asks for no
  // right to read or write, and a failure from here on falls back to the unresolved path.
  HANDLE h = CreateFileW(buf.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return utf8(buf);
  std::wstring final(32768, L'\0');
  DWORD n = GetFinalPathNameByHandleW(h, final.data(), DWORD(final.size()), FILE_NAME_NORMALIZED);
  CloseHandle(h);
  if (n == 0 || n >= final.size()) return utf8(buf);
  final.resize(n);
  // Removes the long-path marker: \\?\C:\app becomes C:\app, and \\?\UNC\server\share becomes
  // \\server\share. The UNC form is tested first, because it begins with the shorter marker as
  // well.
  if (final.rfind(L"\\\\?\\UNC\\", 0) == 0) final = L"\\\\" + final.substr(8);
  else if (final.rfind(L"\\\\?\\", 0) == 0) final = final.substr(4);
  return utf8(final);
}

Status makeDirs(const std::string& path) {
  // The descriptor is applied only to folders created here; existing ones keep their access list.
  OwnerOnly sec;
  std::filesystem::path full = std::filesystem::path(wide(path));
  std::filesystem::path cur;
  for (const auto& part : full) {
    cur /= part;
    // C:\a\b is walked as C:, C:\, C:\a and C:\a\b; the first two name the drive and cannot be
    // created.
    if (cur == cur.root_path() || cur == cur.root_name() || cur.empty()) continue;
    if (!CreateDirectoryW(cur.c_str(), sec.get())) {
      DWORD e = GetLastError();
      // Access can be denied for a parent that exists but in which this user may create nothing.
      // The walk goes on, and the attribute check at the end decides whether the folder is there.
      if (e != ERROR_ALREADY_EXISTS && e != ERROR_ACCESS_DENIED) return winErr("mkdir " + utf8(cur.wstring()), e);
    }
  }
  DWORD a = GetFileAttributesW(full.c_str());
  if (a == INVALID_FILE_ATTRIBUTES || !(a & FILE_ATTRIBUTE_DIRECTORY)) return err("mkdir " + path + ": not a folder");
  return {};
}

// Both are empty here: makeDirs and openPrivate hand the access list over at the moment of
// creation.
void restrictNewFiles() {}
void keepPrivate(const std::string&) {}

// CREATE_NEW never touches an existing file. A taken name is tried again with another number, at
// most 16 times in all; any other error means that nothing can be created here.
bool canCreateFileIn(const std::string& dir) {
  std::wstring base = wide(dir) + L"\\.write-test";
  for (int i = 0; i < 16; ++i) {
    std::wstring name = base + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(GetTickCount64() + i);
    HANDLE h = CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_TEMPORARY, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      if (GetLastError() == ERROR_FILE_EXISTS) continue;
      return false;
    }
    CloseHandle(h);
    // Being able to delete the test file is part of the answer, as on POSIX.
    return DeleteFileW(name.c_str()) != 0;
  }
  return false;
}

// -1 stands for no handle and is also the value of INVALID_HANDLE_VALUE. Resetting it makes a
// second call harmless.
void File::close() {
  if (h_ != -1) CloseHandle(reinterpret_cast<HANDLE>(h_));
  h_ = -1;
}

namespace {

// Exclusive creation first; an existing file is opened as itself, not where a
// link or junction points, and must be a plain file with no other names.
Result<File> openPrivate(const std::string& path, DWORD access) {
  OwnerOnly sec;
  const std::wstring w = wide(path);
  // Sharing allows others to read and write but not to delete, so the file cannot be removed or
  // renamed while it is open here.
  HANDLE h = CreateFileW(w.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, sec.get(), CREATE_NEW,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h != INVALID_HANDLE_VALUE) return File(reinterpret_cast<intptr_t>(h));
  if (GetLastError() != ERROR_FILE_EXISTS) return winErr("open " + path);
  h = CreateFileW(w.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                  FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return winErr("open " + path);
  File f(reinterpret_cast<intptr_t>(h));
  // The facts come from the open handle and not from the path, so they belong to the file that is
  // returned.
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(h, &info)) return winErr("open " + path);
  if (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY))
    return err("open " + path + ": not a plain file");
  if (info.nNumberOfLinks > 1) return err("open " + path + ": it has other names");
  return f;
}

// The security identifiers a folder of this user's may be owned by: the user,
// and the token's default owner (the Administrators group for an elevated
// administrator).
std::vector<std::vector<unsigned char>> ownSids() {
  std::vector<std::vector<unsigned char>> out;
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return out;
  for (auto cls : {TokenUser, TokenOwner}) {
    DWORD size = 0;
    GetTokenInformation(token, cls, nullptr, 0, &size);
    std::vector<unsigned char> buf(size);
    if (!size || !GetTokenInformation(token, cls, buf.data(), size, &size)) continue;
    PSID sid = cls == TokenUser ? reinterpret_cast<TOKEN_USER*>(buf.data())->User.Sid
                                : reinterpret_cast<TOKEN_OWNER*>(buf.data())->Owner;
    const auto* b = static_cast<unsigned char*>(sid);
    // The identifier lies inside buf, which goes away at the end of this round, so its bytes are
    // copied out.
    out.emplace_back(b, b + GetLengthSid(sid));
  }
  CloseHandle(token);
  return out;
}

}  // namespace

Result<File> openReadWrite(const std::string& path) { return openPrivate(path, GENERIC_READ | GENERIC_WRITE); }

// Append access without the general right to write makes each write land at the end of the file.
Result<File> openAppend(const std::string& path) { return openPrivate(path, FILE_APPEND_DATA | SYNCHRONIZE); }

Status writeAll(File& f, std::string_view bytes) {
  while (!bytes.empty()) {
    DWORD n = 0;
    // WriteFile counts in 32 bits, so long data goes out in pieces of at most 1 GiB: 2.5 GiB takes
    // at least three writes.
    DWORD chunk = DWORD(std::min<size_t>(bytes.size(), 1u << 30));
    if (!WriteFile(reinterpret_cast<HANDLE>(f.handle()), bytes.data(), chunk, &n, nullptr) || n == 0)
      return winErr("write");
    bytes.remove_prefix(n);
  }
  return {};
}

// Asks Windows to push its buffered data for this file to the device; FlushFileBuffers needs a
// handle with write access.
Status flush(File& f) {
  if (!FlushFileBuffers(reinterpret_cast<HANDLE>(f.handle()))) return winErr("flush");
  return {};
}

Result<bool> moveToFreeName(const std::string& from, const std::string& to) {
  // Without MOVEFILE_REPLACE_EXISTING the move refuses a taken name.
  if (MoveFileExW(wide(from).c_str(), wide(to).c_str(), MOVEFILE_WRITE_THROUGH)) return true;
  // The code is saved first because the error text is built only after the comparisons. A taken
  // name gives false, so the caller can pick another.
  DWORD e = GetLastError();
  if (e == ERROR_ALREADY_EXISTS || e == ERROR_FILE_EXISTS) return false;
  return winErr("move " + from, e);
}

Status makePrivateDir(const std::string& path) {
  if (auto st = makeDirs(path); !st) return st;
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  DWORD rc = GetNamedSecurityInfoW(wide(path).c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr,
                                   nullptr, nullptr, &sd);
  // A volume without owners (FAT, a network share) has nothing to check.
  if (rc != ERROR_SUCCESS || !owner) {
    if (sd) LocalFree(sd);
    return {};
  }
  // owner points into sd, so sd may be freed only after the comparisons.
  bool mine = false;
  for (auto& sid : ownSids())
    if (EqualSid(owner, sid.data())) mine = true;
  LocalFree(sd);
  if (!mine) return errForbidden("refusing the folder " + path + ": it belongs to another user");
  return {};
}

// Makes no check on this platform and reports success for every path.
Status noOtherUserCanChange(const std::string&) { return {}; }

// The folder's access list is what keeps others out on Windows.
bool isPrivateFile(const std::string& path) {
  // Attributes of a link are its own, so links are turned down here together with folders and
  // missing files.
  DWORD a = GetFileAttributesW(wide(path).c_str());
  return a != INVALID_FILE_ATTRIBUTES && !(a & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT));
}

Status lockFile(File& f) {
  // Windows locks are mandatory: a lock on the first byte would keep a second
  // copy from reading the address it needs. A byte far past the end carries it.
  OVERLAPPED ov{};
  // The two halves form the offset 0x40000000 times 2^32, which is 2^62. Locking beyond the end of
  // a file is allowed and does not make it longer.
  ov.Offset = 0;
  ov.OffsetHigh = 0x40000000;
  // Fails at once when another handle holds the lock. The lock lasts as long as this handle stays
  // open, so f has to be kept for the whole time.
  if (!LockFileEx(reinterpret_cast<HANDLE>(f.handle()), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0,
                  &ov))
    return winErr("lock");
  return {};
}

Result<std::string> readAll(File& f) {
  HANDLE h = reinterpret_cast<HANDLE>(f.handle());
  LARGE_INTEGER zero{};
  // The handle remembers its position between calls, so reading has to go back to the start first.
  if (!SetFilePointerEx(h, zero, nullptr, FILE_BEGIN)) return winErr("seek");
  std::string out;
  char buf[4096];
  for (;;) {
    DWORD n = 0;
    if (!ReadFile(h, buf, sizeof buf, &n, nullptr)) return winErr("read");
    if (n == 0) break;
    out.append(buf, n);
  }
  return out;
}

Status replaceContent(File& f, const std::string& text) {
  HANDLE h = reinterpret_cast<HANDLE>(f.handle());
  LARGE_INTEGER zero{};
  // SetEndOfFile cuts at the current position, so the move to 0 has to come first. The writes
  // below then start from there.
  if (!SetFilePointerEx(h, zero, nullptr, FILE_BEGIN) || !SetEndOfFile(h)) return winErr("truncate");
  size_t done = 0;
  while (done < text.size()) {
    DWORD n = 0;
    if (!WriteFile(h, text.data() + done, DWORD(text.size() - done), &n, nullptr) || n == 0) return winErr("write");
    done += n;
  }
  return {};
}

Result<Started> startChild(const std::string& program, const std::vector<std::string>& args,
                           const StartOptions& how) {
  const std::wstring prog = wide(program);
  // The program's name comes first on the command line, since the child reads it as its argument
  // 0.
  std::wstring cmd = quoteArg(prog);
  for (auto& a : args) cmd += L" " + quoteArg(wide(a));
  std::wstring envBlock;
  // Without changes the block stays empty and null is passed below, which gives the child this
  // process's environment as it is.
  if (!how.env.empty()) envBlock = environmentBlock(how.env);
  // A bare name is searched for (with ".exe" added); a path is used as it is.
  const bool bare = prog.find_first_of(L"\\/:") == std::wstring::npos;

  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof si;
  // The Unicode flag tells CreateProcessW that the environment block holds wide characters.
  DWORD flags = CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT;
  BOOL inherit = FALSE;
  // Standard input is NUL; output and error are NUL for a quiet child, else
  // this process's own (when it has them); a pipe where one is asked for. Only
  // these handles are passed on: an inherited socket would keep our port bound
  // for as long as the child runs.
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  HANDLE nul = CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                           OPEN_EXISTING, 0, nullptr);
  std::vector<HANDLE> owned;  // the child's ends, closed here once it has them
  auto closeOwned = [&] {
    for (HANDLE h : owned) CloseHandle(h);
  };
  if (nul != INVALID_HANDLE_VALUE) owned.push_back(nul);
  Started st;
  // The child's end is inherited, this process's end is not.
  auto pipe = [&](bool intoChild, DWORD size, File& mine) -> HANDLE {
    HANDLE r = nullptr, w = nullptr;
    if (!CreatePipe(&r, &w, &sa, size)) return nullptr;
    HANDLE theirs = intoChild ? r : w, ours = intoChild ? w : r;
    // If the child inherited this end too, it would itself hold the writing side of its own input
    // and never see it end.
    SetHandleInformation(ours, HANDLE_FLAG_INHERIT, 0);
    mine = File(reinterpret_cast<intptr_t>(ours));
    owned.push_back(theirs);
    return theirs;
  };
  auto inheritable = [&](DWORD which) -> HANDLE {
    // The standard handle may not be inheritable, so an inheritable copy is passed on. A quiet
    // child, a missing handle or a failed copy all lead to NUL.
    HANDLE mine = GetStdHandle(which), copy = nullptr;
    if (how.quiet || mine == nullptr || mine == INVALID_HANDLE_VALUE ||
        !DuplicateHandle(GetCurrentProcess(), mine, GetCurrentProcess(), &copy, 0, TRUE, DUPLICATE_SAME_ACCESS))
      return nul;
    owned.push_back(copy);
    return copy;
  };
  HANDLE in = nul, out = nul, errh = nul;
  if ((how.pipeIn && !(in = pipe(true, 0, st.in))) || (how.pipeOut && !(out = pipe(false, 1 << 16, st.out))) ||
      (how.pipeErr && !(errh = pipe(false, 0, st.err)))) {
    // The error is read before closeOwned, which could change the last error code.
    auto e = winErr("pipe");
    closeOwned();
    return e;
  }
  if (!how.pipeOut) out = inheritable(STD_OUTPUT_HANDLE);
  if (!how.pipeErr) errh = inheritable(STD_ERROR_HANDLE);
  // False when a stream was to use NUL and NUL could not be opened; the child then starts without
  // any handles set.
  const bool streams = in != INVALID_HANDLE_VALUE && out != INVALID_HANDLE_VALUE && errh != INVALID_HANDLE_VALUE;
  std::vector<unsigned char> attrBuf;
  LPPROC_THREAD_ATTRIBUTE_LIST attrs = nullptr;
  SIZE_T size = 0;
  // This call only reports the size needed for the list, which has room for one attribute.
  InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  attrBuf.resize(size);
  attrs = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attrBuf.data());
  if (!streams || !InitializeProcThreadAttributeList(attrs, 1, 0, &size)) attrs = nullptr;
  // The list keeps a pointer to the array in owned and does not copy it, so owned must not grow or
  // be closed before CreateProcessW has returned.
  bool listed = attrs && UpdateProcThreadAttribute(attrs, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, owned.data(),
                                                   owned.size() * sizeof(HANDLE), nullptr, nullptr);
  // Pipes must reach the child even where the list cannot be made.
  if (streams && (listed || how.pipeIn || how.pipeOut || how.pipeErr)) {
    si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    si.StartupInfo.hStdInput = in;
    si.StartupInfo.hStdOutput = out;
    si.StartupInfo.hStdError = errh;
    // Inheritance is turned on only together with the stream handles; otherwise the child receives
    // none of this process's handles.
    inherit = TRUE;
  }
  if (listed) {
    si.lpAttributeList = attrs;
    flags |= EXTENDED_STARTUPINFO_PRESENT;
  }
  PROCESS_INFORMATION pi{};
  // CreateProcessW may write into the command line, so it gets the string's own buffer and not a
  // constant. A null first argument makes it search for the name found in that line.
  BOOL ok = CreateProcessW(bare ? nullptr : prog.c_str(), cmd.data(), nullptr, nullptr, inherit, flags,
                           envBlock.empty() ? nullptr : envBlock.data(), nullptr, &si.StartupInfo, &pi);
  // Saved before the cleanup below, which may overwrite it.
  DWORD e = GetLastError();
  if (attrs) DeleteProcThreadAttributeList(attrs);
  // The child has its own copies now. Keeping these open would prevent readSome from ever seeing
  // the broken pipe that marks the end of the output.
  closeOwned();
  if (!ok) return winErr("start " + program, e);
  // The thread handle is not needed; the process handle is kept in st until releaseProcess closes
  // it.
  CloseHandle(pi.hThread);
  if (how.pipeIn) {
    // Writes return at once when the pipe is full, so a deadline can end them.
    DWORD mode = PIPE_NOWAIT;
    SetNamedPipeHandleState(reinterpret_cast<HANDLE>(st.in.handle()), &mode, nullptr, nullptr);
  }
  st.process.pid = int64_t(pi.dwProcessId);
  st.process.handle = reinterpret_cast<intptr_t>(pi.hProcess);
  return st;
}

// Gives the code as a signed number, so a crash shows as a negative one: 0xC0000005 becomes
// -1073741819. A missing handle or a failed wait gives -1. The handle stays open.
int waitExitStatus(const Process& p) {
  HANDLE h = reinterpret_cast<HANDLE>(p.handle);
  if (!h || WaitForSingleObject(h, INFINITE) != WAIT_OBJECT_0) return -1;
  DWORD code = 0;
  return GetExitCodeProcess(h, &code) ? int(code) : -1;
}

// Waits until some data is there and may return less than asked for. The request is capped because
// ReadFile counts in 32 bits.
Result<size_t> readSome(File& f, char* out, size_t size) {
  DWORD n = 0;
  if (ReadFile(reinterpret_cast<HANDLE>(f.handle()), out, DWORD(std::min<size_t>(size, 1u << 30)), &n, nullptr))
    return size_t(n);
  DWORD e = GetLastError();
  // The writer's end closed: the end of the stream.
  if (e == ERROR_BROKEN_PIPE) return size_t(0);
  return winErr("read", e);
}

// On the pipe set up by startChild a write does not wait: when there is little or no room it
// succeeds with a smaller count, possibly 0, and the caller sends the rest later.
Result<size_t> writeSome(File& f, std::string_view bytes) {
  DWORD n = 0;
  DWORD chunk = DWORD(std::min<size_t>(bytes.size(), 1 << 16));
  if (!WriteFile(reinterpret_cast<HANDLE>(f.handle()), bytes.data(), chunk, &n, nullptr))
    return err("error " + std::to_string(GetLastError()));
  return size_t(n);
}

// A pipe without waiting has no event to wait on: a short sleep instead.
void waitWritable(File&, std::chrono::milliseconds limit) {
  // Sleeps at most 5 ms: a limit of 200 gives 5, and a negative one gives 0, where the unsigned
  // argument would otherwise turn it into a very long sleep.
  Sleep(DWORD(std::clamp<int64_t>(limit.count(), 0, 5)));
}

// Unlike waitExitStatus, this reports a crash as an error. The handle stays open, so
// releaseProcess still has to follow.
Result<int> waitProcess(const Process& p) {
  HANDLE h = reinterpret_cast<HANDLE>(p.handle);
  if (!h) return err("wait: no process");
  if (WaitForSingleObject(h, INFINITE) != WAIT_OBJECT_0) return winErr("wait");
  DWORD code = 0;
  if (!GetExitCodeProcess(h, &code)) return winErr("wait");
  // Crashes end with an exception code, far above any status a program sets.
  if (code > 0x7FFFFFFF) return err("exit status " + std::to_string(code));
  return int(code);
}

// The child ends with exit code 1. The handle remains valid, so it can still be waited for.
void killProcess(const Process& p) {
  if (p.handle) TerminateProcess(reinterpret_cast<HANDLE>(p.handle), 1);
}

// Closes the handle once and clears it, so a second call does nothing and a later wait reports
// that there is no process. Copies of p hold the same handle and must not be released as well.
void releaseProcess(Process& p) {
  if (p.handle) CloseHandle(reinterpret_cast<HANDLE>(p.handle));
  p.handle = 0;
  p.pid = 0;
}

std::string findOnPath(const std::string& name) {
  std::wstring path;
  // The first call counts the terminating null and the second does not, so the second resize cuts
  // it off.
  if (DWORD n = GetEnvironmentVariableW(L"PATH", nullptr, 0)) {
    path.resize(n);
    path.resize(GetEnvironmentVariableW(L"PATH", path.data(), n));
  }
  // The empty ending comes first, so a name that already has its ending is found as given. For
  // "tool" each folder is tried with tool, tool.COM, tool.EXE and so on before the next folder.
  std::vector<std::wstring> exts{L""};
  std::wstring pathext = L".COM;.EXE;.BAT;.CMD";
  if (DWORD n = GetEnvironmentVariableW(L"PATHEXT", nullptr, 0)) {
    pathext.resize(n);
    pathext.resize(GetEnvironmentVariableW(L"PATHEXT", pathext.data(), n));
  }
  for (size_t s = 0, e; s <= pathext.size(); s = e + 1) {
    e = pathext.find(L';', s);
    if (e == std::wstring::npos) e = pathext.size();
    if (e > s) exts.push_back(pathext.substr(s, e - s));
  }
  const std::wstring w = wide(name);
  for (size_t s = 0, e; s <= path.size(); s = e + 1) {
    e = path.find(L';', s);
    if (e == std::wstring::npos) e = path.size();
    std::wstring dir = path.substr(s, e - s);
    // Entries on PATH may be wrapped in quotes, which are not part of the folder's name.
    if (dir.size() >= 2 && dir.front() == L'"' && dir.back() == L'"') dir = dir.substr(1, dir.size() - 2);
    // An empty entry is skipped; with only a separator added it would point to the root of the
    // current drive.
    if (dir.empty()) continue;
    if (dir.back() != L'\\' && dir.back() != L'/') dir += L'\\';
    for (auto& ext : exts)
      if (isFile(dir + w + ext)) return utf8(dir + w + ext);
  }
  return "";
}

void openDefault(const std::string& address) {
  auto p = startProcess("rundll32", {"url.dll,FileProtocolHandler", address}, {}, true);
  if (!p) return;
  // The thread owns its copy of the process and may outlive this function, so it captures by
  // value. It waits for the end and then closes the handle, which nobody else would do.
  std::thread([proc = *p]() mutable {
    (void)waitProcess(proc);
    releaseProcess(proc);
  }).detach();
}

std::string envVar(const std::string& name) {
  std::wstring w = wide(name);
  DWORD n = GetEnvironmentVariableW(w.c_str(), nullptr, 0);
  // 0 means the variable is not set. A set but empty one gives 1 for its null and also ends up as
  // an empty string.
  if (n == 0) return "";
  std::wstring v(n, L'\0');
  v.resize(GetEnvironmentVariableW(w.c_str(), v.data(), n));
  return utf8(v);
}

// Goes through wide because a path built from narrow characters would be read in the system's code
// page, not as UTF-8.
std::filesystem::path fsPath(const std::string& utf8) { return std::filesystem::path(wide(utf8)); }

// Starts Explorer with the folder as its argument; as in openDefault, a detached thread waits for
// the process and closes its handle.
void openFolder(const std::string& folder) {
  auto p = startProcess("explorer", {folder}, {}, true);
  if (!p) return;
  std::thread([proc = *p]() mutable {
    (void)waitProcess(proc);
    releaseProcess(proc);
  }).detach();
}

std::string timeZoneName(int64_t unixSec) {
  // Windows names its zones in long, translated words only ("Greenwich
  // Standard Time"): the offset says the same in every language.
  __time64_t t = unixSec;
  std::tm local{};
  if (_localtime64_s(&local, &t) != 0) return "UTC";
  // Reading the local clock time as if it were UTC and subtracting the real time leaves the
  // offset, with daylight saving included: a clock two hours ahead gives 7200, so UTC+02:00.
  long off = long(_mkgmtime64(&local) - t);
  char out[32];
  std::snprintf(out, sizeof out, "UTC%c%02ld:%02ld", off < 0 ? '-' : '+', std::labs(off) / 3600,
                (std::labs(off) % 3600) / 60);
  return out;
}

// Nothing the program does depends on elevation on Windows.
bool runningAsRoot() { return false; }


void showStartFailure(const std::string& text) {
  // Any value in NO_BROWSER turns the message off, because the box would hold the program until
  // somebody closes it.
  if (!envVar("NO_BROWSER").empty()) return;
  std::wstring body = wide("Quillomar could not start.\n\n" + text);
  MessageBoxW(nullptr, body.c_str(), L"Quillomar", MB_OK | MB_ICONERROR | MB_SETFOREGROUND | MB_TOPMOST);
}

}  // namespace quillomar::platform
#endif
