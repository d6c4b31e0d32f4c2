// The schema of app.db: every table, index and trigger is defined here (the
// contact list's version and search index among them), and migrate brings a
// database of any earlier version up to date at each start. The database's
// user_version counts the steps it has had. The subsystems own the SQL that
// reads and writes the tables.
#pragma once
#include "core/db.h"

namespace quillomar::db {

// Fails, leaving the database as it was, when any step fails or the whole
// cannot be committed.
Status migrate(Db& db);
// Removes invalid UTF-8 from stored tags and campaign tag lists.
Status repairTags(Conn& c);
// Whether the contact search index and its bookkeeping exist: migrate builds
// them only where SQLite has FTS5 with the trigram tokenizer.
bool searchIndexed(Conn& c);

}  // namespace quillomar::db
