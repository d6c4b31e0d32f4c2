#include "window/native.h"

namespace quillomar::window {

bool samePage(const std::string& pageUri, const std::string& localUrl) {
  if (pageUri.rfind(localUrl, 0) != 0) return false;
  if (pageUri.size() == localUrl.size()) return true;
  char next = pageUri[localUrl.size()];
  return next == '/' || next == '?' || next == '#';
}

bool grantsMedia(const std::string& pageUri, const std::string& localUrl, bool audio, bool video) {
  return audio && !video && samePage(pageUri, localUrl);
}

std::string pageFunctionsScript(const std::string& origin, const std::string& postMessage) {
  return R"JS((function () {
  if (location.origin !== ")JS" + origin + R"JS(") return;
  var post = function (m) { )JS" + postMessage + R"JS((m); };
  window.quillomarClose = function () { post("close"); };
  window.quillomarWindowVersion = function () { return ")JS" QUILLOMAR_VERSION R"JS("; };
})();)JS";
}

}  // namespace quillomar::window
