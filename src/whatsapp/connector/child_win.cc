// The child process on Windows: anonymous pipes, handed to the child alone,
// and a console-less process; child.cc does the same on POSIX systems.
#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <algorithm>
#include <map>

#include "core/platform.h"
#include "whatsapp/connector/child.h"

namespace quillomar::whatsapp::connector {
namespace {

HANDLE h(intptr_t v) { return reinterpret_cast<HANDLE>(v); }
intptr_t v(HANDLE x) { return reinterpret_cast<intptr_t>(x); }

// Sets the handle to -1 after closing, so a second call does nothing and cannot close a handle
// value that Windows has reused.
void closeH(intptr_t& x) {
  if (x != -1 && x != 0) CloseHandle(h(x));
  x = -1;
}



// Builds the block CreateProcessW expects: each entry ends with a null and one more null ends the
// block, so A=1 and B=2 become "A=1\0B=2\0\0". The extra variables are put in last and replace
// inherited ones of the same name.
std::wstring environmentBlock(const std::vector<std::pair<std::string, std::string>>& extra) {
  std::map<std::wstring, std::wstring> vars;  // Windows compares names without case; close enough for ours
  if (wchar_t* env = GetEnvironmentStringsW()) {
    for (wchar_t* p = env; *p; p += wcslen(p) + 1) {
      std::wstring kv = p;
      // The search starts at the second character because Windows keeps entries whose names begin
      // with "=": "=C:=C:\dir" is split into "=C:" and "C:\dir".
      auto eq = kv.find(L'=', 1);
      if (eq != std::wstring::npos) vars[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
    FreeEnvironmentStringsW(env);
  }
  for (const auto& [k, val] : extra) vars[platform::wide(k)] = platform::wide(val);
  std::wstring block;
  for (const auto& [k, val] : vars) block += k + L"=" + val + L'\0';
  return block + L'\0';
}

}  // namespace

Result<Child> Child::start(const std::string& program, const std::vector<std::string>& args,
                           const std::vector<std::pair<std::string, std::string>>& env) {
  // Pipe ends are made inheritable, which the handle list below requires of the three that go to
  // the child.
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  HANDLE inR, inW, outR, outW, errR, errW;
  if (!CreatePipe(&inR, &inW, &sa, 0)) return err("could not make a pipe for the connector");
  if (!CreatePipe(&outR, &outW, &sa, 1 << 16)) {
    CloseHandle(inR), CloseHandle(inW);
    return err("could not make a pipe for the connector");
  }
  if (!CreatePipe(&errR, &errW, &sa, 0)) {
    CloseHandle(inR), CloseHandle(inW), CloseHandle(outR), CloseHandle(outW);
    return err("could not make a pipe for the connector");
  }
  // This process's ends must not be inherited: a child holding the write end of its own input
  // would never see that input end.
  for (HANDLE mine : {inW, outR, errR}) SetHandleInformation(mine, HANDLE_FLAG_INHERIT, 0);

  std::wstring cmd = platform::quoteArg(platform::wide(program));
  for (const auto& a : args) cmd += L" " + platform::quoteArg(platform::wide(a));
  std::wstring block = environmentBlock(env);

  // Only the three pipe ends go to the child: an inherited socket would keep
  // the program's port bound for as long as the child lives.
  HANDLE pass[3] = {inR, outW, errW};
  SIZE_T size = 0;
  // This first call is expected to fail; it only reports how many bytes the list needs.
  InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::vector<unsigned char> buf(size);
  auto attrs = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(buf.data());
  // The list keeps a pointer to the array of handles, not a copy, so the array must live until the
  // list is deleted.
  bool listed = InitializeProcThreadAttributeList(attrs, 1, 0, &size) &&
                UpdateProcThreadAttribute(attrs, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, pass, sizeof pass, nullptr,
                                          nullptr);
  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof si;
  si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  si.StartupInfo.hStdInput = inR;
  si.StartupInfo.hStdOutput = outW;
  si.StartupInfo.hStdError = errW;
  DWORD flags = CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT;
  if (listed) {
    si.lpAttributeList = attrs;
    flags |= EXTENDED_STARTUPINFO_PRESENT;
  }
  PROCESS_INFORMATION pi{};
  // Inheritance must be on for the handle list to work. The command line is passed as a writable
  // buffer because CreateProcessW may change it.
  BOOL ok = CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, TRUE, flags, block.data(), nullptr,
                           &si.StartupInfo, &pi);
  // Read at once, before the cleanup calls below can overwrite the error code.
  DWORD why = GetLastError();
  if (listed) DeleteProcThreadAttributeList(attrs);
  // The child has its own copies now. If this process kept the write ends open, reading would not
  // come to an end when the child exits.
  CloseHandle(inR), CloseHandle(outW), CloseHandle(errW);
  if (!ok) {
    CloseHandle(inW), CloseHandle(outR), CloseHandle(errR);
    return err("could not run " + program + " (error " + std::to_string(why) + ")");
  }
  // Only the process handle is kept, for waiting, the exit code and killing.
  CloseHandle(pi.hThread);
  // Writes return at once when the pipe is full, so a deadline can end them.
  DWORD mode = PIPE_NOWAIT;
  SetNamedPipeHandleState(inW, &mode, nullptr, nullptr);
  Child c;
  c.pid_ = static_cast<long>(pi.dwProcessId);
  c.proc_ = v(pi.hProcess);
  c.in_ = v(inW);
  c.out_ = v(outR);
  c.err_ = v(errR);
  return c;
}

void Child::release() {
  // TerminateProcess returns before the process is gone, so wait() follows; it needs the process
  // handle, which is therefore closed only afterwards.
  if (proc_ && !reaped_) {
    TerminateProcess(h(proc_), 1);
    wait();
  }
  if (proc_) CloseHandle(h(proc_));
  proc_ = 0;
  closeH(in_);
  closeH(out_);
  closeH(err_);
  pid_ = 0;
}

Status Child::write(const std::string& text, std::chrono::steady_clock::time_point deadline) {
  if (in_ == -1) return err("the connector's input is closed");
  size_t done = 0;
  while (done < text.size()) {
    DWORD n = 0;
    // Offers at most 64 KiB at a time: 150000 bytes go as 65536, 65536 and 18928 if the pipe takes
    // each piece whole.
    DWORD chunk = static_cast<DWORD>(std::min<size_t>(text.size() - done, 1 << 16));
    if (!WriteFile(h(in_), text.data() + done, chunk, &n, nullptr))
      return err("write to the connector failed (error " + std::to_string(GetLastError()) + ")");
    done += n;
    // The pipe does not block, so zero bytes written means it is full. The deadline is checked
    // here, then the same bytes are tried again after 5 ms.
    if (n == 0) {
      if (std::chrono::steady_clock::now() >= deadline) return err("the connector does not read its input");
      Sleep(5);
    }
  }
  return {};
}

bool Child::readFrom(intptr_t fd, std::string& buf, std::string& line) {
  for (;;) {
    if (takeLine(buf, line)) return true;
    if (fd == -1) return false;
    char chunk[65536];
    DWORD n = 0;
    // ReadFile also fails once the child has closed its end and the pipe is empty, so a failure
    // counts as the end of the stream and the unfinished rest becomes the last line.
    if (!ReadFile(h(fd), chunk, sizeof chunk, &n, nullptr) || n == 0) {
      return takeRest(buf, line);
    }
    buf.append(chunk, n);
  }
}

void Child::closeInput() { closeH(in_); }

void Child::kill() {
  // Does not wait, so the process still has to be reaped by wait() or release().
  if (proc_ && !reaped_) TerminateProcess(h(proc_), 1);
}

int Child::wait() {
  if (!proc_) return -1;
  if (reaped_) return status_;
  // Waits without a time limit, so the caller must have closed the input or killed the child if it
  // would not end by itself.
  WaitForSingleObject(h(proc_), INFINITE);
  DWORD code = 0;
  status_ = GetExitCodeProcess(h(proc_), &code) ? static_cast<int>(code) : -1;
  // From here on the stored status is returned, and kill() leaves the process alone.
  reaped_ = true;
  return status_;
}

}  // namespace quillomar::whatsapp::connector
#endif  // _WIN32
