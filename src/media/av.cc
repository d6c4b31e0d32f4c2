/*
 * Fills a table of FFmpeg function pointers in one of two ways, fixed at build time. A linked
 * build takes the addresses directly; otherwise the three shared libraries are opened and each
 * function is looked up by name. avLibrary then keeps a single outcome, table or error, for the
 * process.
 */
#include "media/av.h"

#ifndef QUILLOMAR_FFMPEG_LINKED
#include <dlfcn.h>
#endif

namespace quillomar::media {

std::vector<std::string> avLibraryFiles() {
  return {"libavutil.so." + std::to_string(LIBAVUTIL_VERSION_MAJOR),
          "libavcodec.so." + std::to_string(LIBAVCODEC_VERSION_MAJOR),
          "libavformat.so." + std::to_string(LIBAVFORMAT_VERSION_MAJOR)};
}

#ifdef QUILLOMAR_FFMPEG_LINKED

Result<std::unique_ptr<AvLibrary>> loadAvLibrary(const std::vector<std::string>&) {
  auto av = std::make_unique<AvLibrary>();
#define QUILLOMAR_AV_LINK(lib, name) av->name = &::name;
  QUILLOMAR_AV_FUNCTIONS(QUILLOMAR_AV_LINK)
#undef QUILLOMAR_AV_LINK
  return av;
}

#else

Result<std::unique_ptr<AvLibrary>> loadAvLibrary(const std::vector<std::string>& files) {
  if (files.size() != 3) return err("the video libraries are not named");
  // Opened for good: a handle closed under a running rewrite would unmap it.
  void* handles[3] = {};
  for (size_t i = 0; i < 3; ++i) {
    // RTLD_NOW resolves the symbols here, so a library that lacks one fails at this call and not
    // in the middle of a rewrite.
    handles[i] = ::dlopen(files[i].c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handles[i]) {
      const char* why = ::dlerror();
      return err("the video libraries could not be loaded: " + std::string(why ? why : files[i]));
    }
  }
  auto av = std::make_unique<AvLibrary>();
#define QUILLOMAR_AV_FIND(lib, name)                                                         \
  av->name = reinterpret_cast<decltype(av->name)>(::dlsym(handles[lib], #name));            \
  if (!av->name) return err("the video library " + files[lib] + " has no function " #name);
  QUILLOMAR_AV_FUNCTIONS(QUILLOMAR_AV_FIND)
#undef QUILLOMAR_AV_FIND
  return av;
}

#endif

Result<const AvLibrary*> avLibrary() {
  // A function-local static is initialised once even when several threads arrive together; the
  // others wait for the result.
  static const auto loaded = loadAvLibrary(avLibraryFiles());
  if (!loaded) return loaded.error();
  return loaded->get();
}

}  // namespace quillomar::media
