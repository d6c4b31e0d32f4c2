// Stands in for msedge.exe in the Windows suite: appends its command line to
// the file named by QUILLOMAR_FAKE_BROWSER_LOG and ends.
#include <windows.h>

#include <string>

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  wchar_t path[1024];
  DWORD n = GetEnvironmentVariableW(L"QUILLOMAR_FAKE_BROWSER_LOG", path, 1024);
  if (n == 0 || n >= 1024) return 1;
  HANDLE f = CreateFileW(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS, 0, nullptr);
  if (f == INVALID_HANDLE_VALUE) return 1;
  std::wstring line = GetCommandLineW();
  line += L"\n";
  int len = WideCharToMultiByte(CP_UTF8, 0, line.c_str(), int(line.size()), nullptr, 0, nullptr, nullptr);
  std::string u(size_t(len), '\0');
  WideCharToMultiByte(CP_UTF8, 0, line.c_str(), int(line.size()), u.data(), len, nullptr, nullptr);
  DWORD done = 0;
  WriteFile(f, u.data(), DWORD(u.size()), &done, nullptr);
  CloseHandle(f);
  return 0;
}
