/*
 * Creates a uniquely named temporary folder and deletes it with its contents on destruction, and
 * reads or writes whole files as raw bytes.
 */
#include "support/temp_dir.h"

#ifndef _WIN32
#include <unistd.h>
#endif

#include <fstream>
#include <random>
#include <sstream>

namespace quillomar::testing {

TempDir::TempDir() {
#ifdef _WIN32
  std::random_device rd;
  for (;;) {
    auto p = std::filesystem::temp_directory_path() / ("quillomar-test-" + std::to_string(rd()));
    if (std::filesystem::create_directory(p)) {
      path_ = p.string();
      break;
    }
  }
#else
  std::string tmpl = (std::filesystem::temp_directory_path() / "quillomar-test-XXXXXX").string();
  path_ = ::mkdtemp(tmpl.data());
#endif
}

TempDir::~TempDir() {
  // With an error_code, a failed removal does not throw out of the destructor.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

// A missing file gives an empty string, which ServerProcess::key() relies on before the key is
// written.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void writeFile(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary);
  out << content;
}

}  // namespace quillomar::testing
