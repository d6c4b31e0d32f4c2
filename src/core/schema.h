// The schema of app.db: every table is defined here, and migrate brings a
// database of any earlier version up to date at each start.
#pragma once
#include "core/db.h"

namespace quillomar::db {

// Fails when the first batch of table definitions fails or the whole cannot
// be committed.
Status migrate(Db& db);
// Removes invalid UTF-8 from stored tags and campaign tag lists.
void repairTags(Conn& c);

}  // namespace quillomar::db
