// The mock mode's stand-in for WhatsApp: a library whose every account is a
// line (see session.h) that is ready at once as "mock" and its id, sends to
// any number, reports each message delivered and answers it as a customer
// would. For trying the program and for the tests, with no phone at hand.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/clock.h"
#include "whatsapp/client.h"
#include "whatsapp/groups.h"

namespace quillomar::whatsapp {

struct MockOptions {
  std::string ban;      // this account id starts restricted, as if WhatsApp had banned it
  bool fail = false;    // numbers ending in 000 are not on WhatsApp
  // Each send appends "account phone" to this file before it answers, a
  // moment later, as a network send would (tests kill the program in between).
  std::string sendLog;
};

// Message ids carry the time the library was made, in Unix seconds.
std::unique_ptr<Library> mockLibrary(MockOptions opts, Clock& clock = systemClock());
// The same library's store, for tests that have no whatsapp.db.
std::unique_ptr<Store> mockStore(MockOptions opts, Clock& clock = systemClock());

// The sample groups a mock account is in.
std::vector<WaGroup> mockGroups(int64_t accountId);

}  // namespace quillomar::whatsapp
