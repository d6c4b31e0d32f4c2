// The schema of app.db: every table is defined here, and migrate brings a
// database of any earlier version up to date at each start. The database's
// user_version counts the steps it has had.
#pragma once
#include "core/db.h"

namespace quillomar::db {

// Fails, leaving the database as it was, when any step fails or the whole
// cannot be committed.
Status migrate(Db& db);
// Removes invalid UTF-8 from stored tags and campaign tag lists.
Status repairTags(Conn& c);

}  // namespace quillomar::db
