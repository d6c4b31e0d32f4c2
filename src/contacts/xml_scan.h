// A small pull reader for the two big parts of a workbook (the sheet and the
// shared strings), which can run to a hundred megabytes: it walks the bytes
// once, builds no tree and keeps only the stack of open elements, so no
// nesting depth can exhaust the call stack. Tags must nest and match;
// entities (&amp; &#233; ...) and line ends (CR LF to LF) are decoded as XML
// has them; comments, processing instructions and a DOCTYPE are skipped.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quillomar::contacts {

class XmlScan {
 public:
  enum Token { Start, End, Text, Done, Error };

  // `outer` names elements taken as already open (for a part read in pieces);
  // an end tag that closes one of them is reported by closedOuter().
  XmlScan(std::string_view part, std::vector<std::string_view> outer = {});

  // The next token. A self-closing tag gives Start, then End.
  Token next();

  // Of the last Start or End: the name as written, and without its prefix.
  std::string_view name() const { return name_; }
  std::string_view local() const { return local_; }
  // Of the last Start: the value of the attribute with this name, or else the
  // first whose name without prefix matches; `prefixed` asks for one that has
  // a prefix (r:id). nullptr-like empty view with found=false when absent.
  bool attr(std::string_view name, std::string_view& value, bool prefixed = false);
  // Of the last Text: the decoded text (valid until the next call).
  std::string_view text() const { return text_; }

  size_t depth() const { return open_.size(); }
  // Whether the last Start was a self-closing tag (its End comes next).
  bool selfClosing() const { return pendingEnd_; }
  // Where the reader stands in the part, and why it stopped with Error.
  size_t offset() const { return size_t(p_ - begin_); }
  const std::string& error() const { return error_; }
  // Outer elements closed so far, innermost first.
  size_t closedOuter() const { return closedOuter_; }
  // Whether a comment, CDATA section, processing instruction or DOCTYPE came
  // by: text in them may look like tags, so a part that has one is not cut
  // into pieces.
  bool sawMarkup() const { return sawMarkup_; }

 private:
  Token fail(const char* why);
  Token startTag();
  Token endTag();
  bool skipMarkup();  // comment, PI, DOCTYPE
  bool startsCData() const;
  std::string_view decode(std::string_view raw, bool attribute, std::string& scratch);

  const char* begin_;
  const char* p_;
  const char* end_;
  std::vector<std::string_view> open_;
  size_t outerLeft_ = 0;  // of open_, how many bottom entries are outer ones
  size_t closedOuter_ = 0;
  bool pendingEnd_ = false;
  bool sawMarkup_ = false;
  std::string_view name_, local_, text_, attrs_;
  std::string textScratch_, attrScratch_;
  std::vector<std::pair<std::string_view, std::string_view>> attrList_;
  bool attrsSplit_ = false;
  std::string error_;
};

}  // namespace quillomar::contacts
