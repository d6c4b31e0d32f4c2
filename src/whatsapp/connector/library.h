// The real WhatsApp library behind the client boundary: a connector child
// process (Node.js running connector/connector.mjs on baileys) reached over
// the line protocol, with the device store kept in whatsapp.db.
#pragma once
#include <memory>
#include <string>

#include "whatsapp/client.h"
#include "whatsapp/connector/link.h"

namespace quillomar::whatsapp::connector {

// Where the script is: QUILLOMAR_CONNECTOR when set (empty when that file is
// missing); else connector/connector.mjs
// beside the executable (an installed copy); else ../connector/connector.mjs
// from the executable's folder (the build tree). Empty when none exists.
std::string findScript();
// Node.js: QUILLOMAR_NODE when set; else node/node beside the executable; else
// node on PATH. Empty when none is found.
std::string findNode();

struct Options {
  LinkOptions link;         // program and args filled in by `connectorLibrary()`
  std::string missing;      // set when node or the script is missing: every connect fails with it
};

// The library for the running program: finds node and the script.
std::unique_ptr<Library> connectorLibrary();
// With explicit options (tests run a scripted connector).
std::unique_ptr<Library> connectorLibrary(Options opts);

// For tests: the link of a library made above (kill the child, see if it runs).
Link* linkOf(Library& lib);

}  // namespace quillomar::whatsapp::connector
