// The window child on Windows: a plain Win32 window holding a WebView2
// browser. The WebView2 loader is found beside the program at run time, and
// the newer user32, uxtheme and dwmapi functions are looked up, so the program
// starts on every Windows version and falls back to a browser where they lack.
#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <objbase.h>

#include <functional>
#include <optional>
#include <string>
#include <type_traits>

#include "core/app.h"
#include "core/log.h"
#include "core/platform.h"
#include "window/look.h"
#include "window/native.h"
#include "window/profile.h"

#if __has_include(<WebView2.h>)
#include <WebView2.h>
#define QUILLOMAR_HAVE_WEBVIEW2 1
#endif

namespace quillomar::window {
namespace {

using platform::wide;


// A function of a system library, or null where this Windows lacks it.
template <class F>
F systemFunction(const wchar_t* dll, const char* name) {
  HMODULE m = GetModuleHandleW(dll);
  if (!m) m = LoadLibraryExW(dll, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  return m ? reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(m, name))) : nullptr;
}

void hideTitleBarIcon(HWND w) {
  using SetThemeAttribute = HRESULT(WINAPI*)(HWND, int, PVOID, DWORD);
  if (auto set = systemFunction<SetThemeAttribute>(L"uxtheme.dll", "SetWindowThemeAttribute")) {
    struct {
      DWORD flags, mask;
    } noCaptionNoIcon{3, 3};
    set(w, 1, &noCaptionNoIcon, sizeof noCaptionNoIcon);
  }
  using GetLong = LONG_PTR(WINAPI*)(HWND, int);
  using SetLong = LONG_PTR(WINAPI*)(HWND, int, LONG_PTR);
  using SetClassLong = ULONG_PTR(WINAPI*)(HWND, int, LONG_PTR);
  using Send = LRESULT(WINAPI*)(HWND, UINT, WPARAM, LPARAM);
  using SetPos = BOOL(WINAPI*)(HWND, HWND, int, int, int, int, UINT);
  auto getLong = systemFunction<GetLong>(L"user32.dll", "GetWindowLongPtrW");
  auto setLong = systemFunction<SetLong>(L"user32.dll", "SetWindowLongPtrW");
  auto setPos = systemFunction<SetPos>(L"user32.dll", "SetWindowPos");
  if (!getLong || !setLong || !setPos) return;
  setLong(w, -20, getLong(w, -20) | 0x1);  // dialog modal frame: no icon
  if (auto setClass = systemFunction<SetClassLong>(L"user32.dll", "SetClassLongPtrW")) setClass(w, -34, 0);
  if (auto send = systemFunction<Send>(L"user32.dll", "SendMessageW")) send(w, 0x80, 0, 0);
  setPos(w, nullptr, 0, 0, 0, 0, 0x27);  // no move, size or Z-order change; frame changed
}

void blendTitleBar(HWND w) {
  using DwmSet = HRESULT(WINAPI*)(HWND, DWORD, LPCVOID, DWORD);
  auto set = systemFunction<DwmSet>(L"dwmapi.dll", "DwmSetWindowAttribute");
  if (!set) return;
  TitleBarLook look = titleBarLook(systemTheme());
  DWORD dark = DWORD(look.darkFlag), colour = look.colour;
  set(w, 20, &dark, 4);
  set(w, 35, &colour, 4);
  set(w, 36, &colour, 4);
}

WindowSize systemWindowSize() {
  int dpi = 96;
  using GetDpi = UINT(WINAPI*)();
  if (auto get = systemFunction<GetDpi>(L"user32.dll", "GetDpiForSystem")) dpi = usableDpi(int(get()));
  std::optional<WorkArea> work;
  RECT r{};
  if (SystemParametersInfoW(48 /* SPI_GETWORKAREA */, 0, &r, 0)) work = WorkArea{r.right - r.left, r.bottom - r.top};
  return windowSize(work, dpi);
}

#ifdef QUILLOMAR_HAVE_WEBVIEW2

std::string utf8(const wchar_t* w) {
  if (!w || !*w) return "";
  int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
  std::string s(size_t(n > 0 ? n - 1 : 0), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w, -1, s.data(), n, nullptr, nullptr);
  return s;
}

// With MSVC the interface ids come with the types; elsewhere from the SDK's
// IID_ constants (WebView2Guid).
#ifdef _MSC_VER
#define QUILLOMAR_IID(I) __uuidof(I)
#else
#define QUILLOMAR_IID(I) IID_##I
#endif

// A WebView2 completion or event handler around a function.
template <class I, class... Args>
class Handler final : public I {
 public:
  Handler(REFIID iid, std::function<HRESULT(Args...)> fn) : iid_(iid), fn_(std::move(fn)) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, iid_)) {
      *out = static_cast<I*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return InterlockedIncrement(&refs_); }
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG n = InterlockedDecrement(&refs_);
    if (n == 0) delete this;
    return n;
  }
  HRESULT STDMETHODCALLTYPE Invoke(Args... args) override { return fn_(args...); }

 private:
  IID iid_;
  std::function<HRESULT(Args...)> fn_;
  LONG refs_ = 1;
};

template <class I, class... Args>
I* handler(REFIID iid, std::type_identity_t<std::function<HRESULT(Args...)>> fn) {
  return new Handler<I, Args...>(iid, std::move(fn));
}

using GetVersion = HRESULT(STDAPICALLTYPE*)(PCWSTR, LPWSTR*);
using CreateEnvironment = HRESULT(STDAPICALLTYPE*)(PCWSTR, PCWSTR, ICoreWebView2EnvironmentOptions*,
                                                    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*);

struct Loader {
  GetVersion version = nullptr;
  CreateEnvironment create = nullptr;
};

// The loader library ships beside the program; nothing is searched elsewhere.
Loader webView2Loader() {
  std::wstring exe = wide(platform::exePath());
  auto slash = exe.find_last_of(L"\\/");
  if (slash == std::wstring::npos) return {};
  HMODULE m = LoadLibraryExW((exe.substr(0, slash + 1) + L"WebView2Loader.dll").c_str(), nullptr,
                             LOAD_WITH_ALTERED_SEARCH_PATH);
  if (!m) return {};
  return {reinterpret_cast<GetVersion>(reinterpret_cast<void*>(
              GetProcAddress(m, "GetAvailableCoreWebView2BrowserVersionString"))),
          reinterpret_cast<CreateEnvironment>(
              reinterpret_cast<void*>(GetProcAddress(m, "CreateCoreWebView2EnvironmentWithOptions")))};
}

struct Host {
  std::string url;  // the page's origin
  std::string address;  // what the window opens: the page with its key
  HWND hwnd = nullptr;
  WindowSize size{};
  ICoreWebView2Controller* controller = nullptr;
  ICoreWebView2* view = nullptr;
  bool failed = false;  // the browser could not be created inside the window
};

void fitBrowser(Host& h) {
  if (!h.controller) return;
  RECT r{};
  GetClientRect(h.hwnd, &r);
  h.controller->put_Bounds(r);
}

LRESULT CALLBACK windowProc(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
  auto* h = reinterpret_cast<Host*>(GetWindowLongPtrW(w, GWLP_USERDATA));
  switch (msg) {
    case WM_SIZE:
      if (h) fitBrowser(*h);
      return 0;
    case WM_GETMINMAXINFO:
      if (h) {
        auto* mm = reinterpret_cast<MINMAXINFO*>(lp);
        mm->ptMinTrackSize.x = h->size.minWidth;
        mm->ptMinTrackSize.y = h->size.minHeight;
      }
      return 0;
    case WM_CLOSE:
      DestroyWindow(w);
      return 0;
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
  }
  return DefWindowProcW(w, msg, wp, lp);
}

void fail(Host& h) {
  h.failed = true;
  if (h.hwnd) PostMessageW(h.hwnd, WM_CLOSE, 0, 0);
}

HRESULT onController(Host& h, HRESULT result, ICoreWebView2Controller* controller) {
  if (FAILED(result) || !controller) {
    fail(h);
    return S_OK;
  }
  controller->AddRef();
  h.controller = controller;
  if (FAILED(controller->get_CoreWebView2(&h.view)) || !h.view) {
    fail(h);
    return S_OK;
  }
  ICoreWebView2Settings* settings = nullptr;
  if (SUCCEEDED(h.view->get_Settings(&settings)) && settings) {
    settings->put_AreDevToolsEnabled(kRelease ? FALSE : TRUE);
    settings->Release();
  }
  fitBrowser(h);
  controller->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);

  std::wstring script = wide(pageFunctionsScript(h.url, "window.chrome.webview.postMessage"));
  h.view->AddScriptToExecuteOnDocumentCreated(script.c_str(), nullptr);
  EventRegistrationToken token{};
  auto* onMessage = handler<ICoreWebView2WebMessageReceivedEventHandler, ICoreWebView2*,
                            ICoreWebView2WebMessageReceivedEventArgs*>(
      QUILLOMAR_IID(ICoreWebView2WebMessageReceivedEventHandler),
      [&h](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) -> HRESULT {
        LPWSTR source = nullptr, text = nullptr;
        bool own = SUCCEEDED(args->get_Source(&source)) && samePage(utf8(source), h.url);
        bool close = SUCCEEDED(args->TryGetWebMessageAsString(&text)) && utf8(text) == "close";
        CoTaskMemFree(source);
        CoTaskMemFree(text);
        // Handed to the window's own thread, which ends the window normally.
        if (own && close) PostMessageW(h.hwnd, WM_CLOSE, 0, 0);
        return S_OK;
      });
  h.view->add_WebMessageReceived(onMessage, &token);
  onMessage->Release();
  h.view->Navigate(wide(h.address).c_str());
  return S_OK;
}

HRESULT onEnvironment(Host& h, HRESULT result, ICoreWebView2Environment* env) {
  if (FAILED(result) || !env) {
    fail(h);
    return S_OK;
  }
  auto* done = handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, HRESULT, ICoreWebView2Controller*>(
      QUILLOMAR_IID(ICoreWebView2CreateCoreWebView2ControllerCompletedHandler),
      [&h](HRESULT r, ICoreWebView2Controller* c) { return onController(h, r, c); });
  if (FAILED(env->CreateCoreWebView2Controller(h.hwnd, done))) fail(h);
  done->Release();
  return S_OK;
}

Status run(const std::string& url, const Loader& loader) {
  using SetAwareness = BOOL(WINAPI*)(HANDLE);
  if (auto set = systemFunction<SetAwareness>(L"user32.dll", "SetProcessDpiAwarenessContext"))
    set(reinterpret_cast<HANDLE>(intptr_t(-4)));  // per monitor, version 2

  std::string profile = profileFolder();
  if (!profile.empty() && !platform::makePrivateDir(profile)) profile.clear();

  const Theme theme = systemTheme();
  SetEnvironmentVariableW(L"WEBVIEW2_DEFAULT_BACKGROUND_COLOR", wide(pageBackground(theme)).c_str());
  std::string args = withBrowserArg(platform::envVar("WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS"),
                                    "--use-fake-ui-for-media-stream");
  SetEnvironmentVariableW(L"WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS", wide(args).c_str());

  if (!profile.empty()) {
    if (auto st = forgetMicBlock(profile); !st) log::line("could not clear an old microphone block: " + st.message());
  }

  Host host;
  host.url = pageOrigin(url);
  host.address = url;
  host.size = systemWindowSize();

  HINSTANCE inst = GetModuleHandleW(nullptr);
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = windowProc;
  wc.hInstance = inst;
  wc.hIcon = LoadIconW(inst, MAKEINTRESOURCEW(1));
  wc.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512))  /* IDC_ARROW */;
  wc.lpszClassName = L"QuillomarWindow";
  RegisterClassExW(&wc);

  int x = std::max(0, (GetSystemMetrics(SM_CXSCREEN) - host.size.width) / 2);
  int y = std::max(0, (GetSystemMetrics(SM_CYSCREEN) - host.size.height) / 2);
  std::wstring title = wide(kWindowTitle);
  host.hwnd = CreateWindowExW(0, wc.lpszClassName, title.c_str(), WS_OVERLAPPEDWINDOW, x, y, host.size.width,
                              host.size.height, nullptr, nullptr, inst, nullptr);
  if (!host.hwnd) return err(kNoOwnWindow);
  SetWindowLongPtrW(host.hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&host));
  hideTitleBarIcon(host.hwnd);
  blendTitleBar(host.hwnd);
  ShowWindow(host.hwnd, SW_SHOWNORMAL);
  UpdateWindow(host.hwnd);

  std::wstring wprofile = wide(profile);
  auto* envDone = handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, HRESULT,
                          ICoreWebView2Environment*>(
      QUILLOMAR_IID(ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler),
      [&host](HRESULT r, ICoreWebView2Environment* e) { return onEnvironment(host, r, e); });
  HRESULT started = loader.create(nullptr, wprofile.empty() ? nullptr : wprofile.c_str(), nullptr, envDone);
  envDone->Release();
  if (FAILED(started)) fail(host);

  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  if (host.view) host.view->Release();
  if (host.controller) {
    host.controller->Close();
    host.controller->Release();
  }
  if (IsWindow(host.hwnd)) DestroyWindow(host.hwnd);
  if (host.failed) return err(kNoOwnWindow);
  return {};
}

#endif  // QUILLOMAR_HAVE_WEBVIEW2

}  // namespace

Theme systemTheme() {
  DWORD value = 1, size = sizeof value;
  LSTATUS r = RegGetValueW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
                           L"AppsUseLightTheme", RRF_RT_REG_DWORD, nullptr, &value, &size);
  return r == ERROR_SUCCESS && value == 0 ? Theme::dark : Theme::light;
}

bool nativeWindowBuilt() {
#ifdef QUILLOMAR_HAVE_WEBVIEW2
  return true;
#else
  return false;
#endif
}

Status nativeWindow(const std::string& url) {
#ifdef QUILLOMAR_HAVE_WEBVIEW2
  Loader loader = webView2Loader();
  if (!loader.version || !loader.create) return err(kNoOwnWindow);
  LPWSTR version = nullptr;
  HRESULT r = loader.version(nullptr, &version);
  bool installed = SUCCEEDED(r) && version && *version;
  CoTaskMemFree(version);
  if (!installed) return err(kNoOwnWindow);

  if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return err(kNoOwnWindow);
  Status result;
  try {
    result = run(url, loader);
  } catch (...) {
    // A failure inside the window ends it like a normal close.
    result = {};
  }
  CoUninitialize();
  return result;
#else
  (void)hideTitleBarIcon;
  (void)blendTitleBar;
  (void)systemWindowSize;
  return err(kNoOwnWindow);
#endif
}

}  // namespace quillomar::window
#endif
