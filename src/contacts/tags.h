// Contact tags and the opt-out sweep: the tag splitter every tag-taking route
// uses, and the statement that re-applies the opt-out list after contacts are
// added by hand, by file import or by group import.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "core/db.h"

namespace quillomar::contacts {

// Splits at , ; and |, collapses white space, cuts each tag to 40 code points,
// drops empty ones and later case-insensitive repeats; first spelling wins.
std::vector<std::string> splitTags(std::string_view text);

// Marks opted out every opted-in contact that stands on the opt-out list, in
// the caller's transaction.
Status applyOptOuts(db::Conn& c);

}  // namespace quillomar::contacts
