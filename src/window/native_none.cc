// Builds without an embedded browser still have the window child: it reports
// that there is no window, and the server falls back to a browser.
#if !defined(_WIN32) && !defined(QUILLOMAR_HAVE_WEBKIT)
#include "window/native.h"

namespace quillomar::window {

Status nativeWindow(const std::string&) { return err(kNoOwnWindow); }

}  // namespace quillomar::window
#endif
