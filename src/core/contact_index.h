// Tables derived from the contact list and kept current by triggers in app.db
// itself, so that every writer (this program's or any other) keeps them right:
// the contact counts, the count of contacts per tag, and the substring index
// behind the contact search. Created by migrate, read by the contacts store.
#pragma once
#include "core/db.h"

namespace quillomar::db {

// Creates whichever of the derived tables and their triggers are missing and
// fills them from the data, each group in one transaction. Failures are
// logged; readers then compute the figures from the tables themselves.
void buildContactIndexes(Db& db);

// Whether the search index exists and is kept current (it needs SQLite's FTS5
// with the trigram tokenizer).
bool searchIndexed(Conn& c);

}  // namespace quillomar::db
