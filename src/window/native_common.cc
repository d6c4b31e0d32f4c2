#include "window/native.h"

namespace quillomar::window {

bool samePage(const std::string& pageUri, const std::string& localUrl) {
  if (pageUri.rfind(localUrl, 0) != 0) return false;
  if (pageUri.size() == localUrl.size()) return true;
  char next = pageUri[localUrl.size()];
  return next == '/' || next == '?' || next == '#';
}

std::string pageOrigin(const std::string& address) {
  auto scheme = address.find("://");
  if (scheme == std::string::npos) return address;
  auto slash = address.find_first_of("/?#", scheme + 3);
  return slash == std::string::npos ? address : address.substr(0, slash);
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
