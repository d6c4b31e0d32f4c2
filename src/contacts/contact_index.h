// What the contact list keeps beside its tables so that listing and searching
// a quarter of a million contacts stays quick: a version that every change of
// a contact or a tag moves on, a substring index of names and phones, and the
// task that keeps the index caught up. Triggers in app.db itself keep both
// right whoever writes; core/schema.cc defines them, the contacts store reads
// them.
#pragma once
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "core/db.h"
#include "core/mutex.h"

namespace quillomar::contacts {

// The contact list's version as a read sees it. While `settled`, no contact or
// tag has changed since the version was set, so figures computed at this
// version still hold; while not, they must be computed afresh. `token` tells
// one database file from another.
struct ContactsVersion {
  std::string token;
  int64_t n = 0;
  bool settled = false;
};
Result<ContactsVersion> contactsVersion(db::Conn& c);
// Marks the version settled inside a writer's own transaction: the version
// then names the list as the transaction leaves it, and what is computed for
// it holds until the next change, without waiting for the indexer to settle
// it. For writers that change contacts often (imports, the add form).
Status settleContactsVersion(db::Conn& tx);

// One step of catching up, in one transaction: takes up to `batch` changed or
// new contacts into the search index, and settles the version. True when more
// is left to do.
Result<bool> catchUp(db::Db& db, int64_t batch = 5000);

// Runs catchUp on a thread of its own whenever a look on a read connection,
// every `every`, finds something to do. Searches and lists are exact without
// it, only slower. Started and stopped by the start-up thread.
class ContactIndexer {
 public:
  explicit ContactIndexer(db::Db& db, std::chrono::milliseconds every = std::chrono::seconds(1));
  ~ContactIndexer();
  ContactIndexer(const ContactIndexer&) = delete;

 private:
  void run();
  db::Db& db_;
  std::chrono::milliseconds every_;
  Mutex mu_;
  CondVar wake_;
  // State below is guarded by mu_.
  bool stop_ GUARDED_BY(mu_) = false;
  std::thread thread_;
};

}  // namespace quillomar::contacts
