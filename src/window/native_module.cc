// The window child outside Windows: it loads the window module that lies beside
// the program and runs the window through its entry point. Without a usable
// module there is no own window, and the server falls back to a browser.
#ifndef _WIN32
#include <dlfcn.h>

#include "core/app.h"
#include "core/files.h"
#include "core/log.h"
#include "core/platform.h"
#include "ui/embedded.h"
#include "window/module.h"
#include "window/native.h"
#include "window/profile.h"

namespace quillomar::window {
namespace {

const char* prepareProfile(void* ctx) {
  auto& folder = *static_cast<std::string*>(ctx);
  folder = profileFolder();
  if (!folder.empty() && !platform::makePrivateDir(folder)) folder.clear();
  if (!folder.empty()) {
    if (auto st = forgetMicBlock(folder); !st) log::line("could not clear an old microphone block: " + st.message());
  }
  return folder.c_str();
}

}  // namespace

Status nativeWindow(const std::string& url) {
  // Beside the executable, never from the library path: a module elsewhere is
  // not ours to trust.
  std::string exe = platform::exePath();
  if (exe.empty()) return err(kNoOwnWindow);
  std::string path = files::join(files::parent(exe), kWindowModuleFile);
  if (!files::exists(path)) return err(kNoOwnWindow);
  void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!module) {
    const char* why = ::dlerror();
    log::line(std::string("the window module could not be loaded: ") + (why ? why : path));
    return err(kNoOwnWindow);
  }
  auto run = reinterpret_cast<QuillomarWindowRun>(::dlsym(module, kWindowModuleEntry));
  if (!run) {
    log::line("the window module has no entry point: " + path);
    return err(kNoOwnWindow);
  }

  std::string profile;
  auto icon = ui::embedded("icon.svg");
  QuillomarWindowHost host{};
  host.abi = QUILLOMAR_WINDOW_ABI;
  host.url = url.c_str();
  host.developerTools = !kRelease;
  host.icon = icon ? icon->data() : nullptr;
  host.iconSize = icon ? icon->size() : 0;
  host.prepareProfile = prepareProfile;
  host.ctx = &profile;
  // The module stays loaded: the toolkit's threads may outlive the window.
  if (run(&host) != QUILLOMAR_WINDOW_CLOSED) return err(kNoOwnWindow);
  return {};
}

}  // namespace quillomar::window
#endif
