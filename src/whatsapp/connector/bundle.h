// The connector script compiled into the program (connector.mjs with its npm
// packages, bundled at build time), and the copy of it in the user's cache
// folder that Node.js runs. Because the library travels inside the program
// file, an update of the program brings a new WhatsApp library with it.
#pragma once
#include <string>
#include <string_view>

#include "core/result.h"

namespace quillomar::whatsapp::connector {

// Generated at build time by connector/build.mjs.
std::string_view bundledScript();
std::string_view bundledScriptHash();  // SHA-256 of the script, hexadecimal

// "connector-" with the first 16 hex digits of the hash, ".mjs": each version
// of the script has a name of its own.
std::string scriptFileName(std::string_view hash);
// "Quillomar" in the user's cache folder; empty when that folder is unknown.
std::string scriptFolder();
std::string scriptPath(const std::string& folder, std::string_view hash);

// Makes folder/scriptFileName(hash) hold exactly `script`, owner-only. A copy
// that does already is left untouched; otherwise the script is written under a
// temporary name and moved over it, and the copies of other versions go.
// Returns the path.
Result<std::string> installScript(const std::string& folder, std::string_view script, std::string_view hash);

}  // namespace quillomar::whatsapp::connector
