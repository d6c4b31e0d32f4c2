// The real WhatsApp library behind the client boundary: a connector child
// process (Node.js running the connector script on baileys) reached over the
// line protocol, with the device store kept in whatsapp.db. Its clients are
// called by sessions (HTTP workers, send loops, timers); events reach them on
// the link's dispatcher thread.
#pragma once
#include <memory>
#include <string>

#include "whatsapp/client.h"
#include "whatsapp/connector/link.h"

namespace quillomar::whatsapp::connector {

// Node.js: `chosen` when not empty; else node/node beside the executable; else
// node on PATH. Empty when none is found.
std::string findNode(const std::string& chosen);

struct Options {
  LinkOptions link;         // program and args filled in by `connectorLibrary()`
  std::string missing;      // set when node or the script is missing: every connect fails with it
};

// The library for the running program: finds node (`node` when not empty),
// and runs `script` when not empty, else the one compiled into the program
// (written to the user's cache folder when the connector first starts).
std::unique_ptr<Library> connectorLibrary(const std::string& node, const std::string& script);
// With explicit options (tests run a scripted connector).
std::unique_ptr<Library> connectorLibrary(Options opts);

// For tests: the link of a library made above (kill the child, see if it runs).
Link* linkOf(Library& lib);

}  // namespace quillomar::whatsapp::connector
