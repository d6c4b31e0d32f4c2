// The workbook parts' pull reader on its own: what it gives for each piece of
// XML, and where it stops for XML that is broken.
#include "contacts/xml_scan.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace quillomar::contacts {
namespace {

// The tokens as one line: <name> (with the local name where a prefix makes it
// differ), <name/> for a self-closing tag, </name>, "text", then "." at the
// end (with the elements still open) or "!" and the reason for an error.
std::string tokens(std::string_view xml, std::vector<std::string_view> outer = {}) {
  XmlScan scan(xml, std::move(outer));
  std::string out;
  for (int i = 0; i < 1000; ++i) {
    switch (scan.next()) {
      case XmlScan::Start:
        out += "<" + std::string(scan.name());
        if (scan.local() != scan.name()) out += " (" + std::string(scan.local()) + ")";
        out += scan.selfClosing() ? "/>" : ">";
        break;
      case XmlScan::End:
        out += "</" + std::string(scan.name()) + ">";
        break;
      case XmlScan::Text:
        out += "\"" + std::string(scan.text()) + "\"";
        break;
      case XmlScan::Done:
        return out + "." + (scan.depth() ? " open " + std::to_string(scan.depth()) : "");
      case XmlScan::Error:
        return out + "!" + scan.error();
    }
  }
  return out + " and no end";
}

TEST(XmlScan, TokensOfWellFormedParts) {
  struct Case {
    const char* name;
    std::string xml, want;
  };
  std::vector<Case> cases = {
      {"nested elements and text", "<a><b>x</b> <c>y</c></a>", R"(<a><b>"x"</b>" "<c>"y"</c></a>.)"},
      {"self-closing tags give their end at once", "<a><b/><c r=\"1\" /></a>", "<a><b/></b><c/></c></a>."},
      {"declaration, comments and instructions carry nothing",
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!-- <not> a tag --><a><?pi <x>?>x<!---->y</a>",
       "\"\n\"<a>\"x\"\"y\"</a>."},
      {"a DOCTYPE whose internal subset holds >", "<!DOCTYPE a [<!ENTITY e \"x>y\">]><a/>", "<a/></a>."},
      {"a byte order mark before the first tag", "\xEF\xBB\xBF<a/>", "<a/></a>."},
      {"the five named entities", "<t>&lt;&gt;&amp;&quot;&apos;</t>", R"(<t>"<>&"'"</t>.)"},
      {"character references", "<t>&#233;&#xE9;&#x1F600;&#65;</t>", "<t>\"\xC3\xA9\xC3\xA9\xF0\x9F\x98\x80" "A\"</t>."},
      // What is no entity stays as written, the way a spreadsheet program shows it.
      {"ampersands that are no entity", "<t>a & b &nbsp; &#; &#x; &#0; &#xD800; &#X41; &#x110000; &amp</t>",
       R"(<t>"a & b &nbsp; &#; &#x; &#0; &#xD800; &#X41; &#x110000; &amp"</t>.)"},
      {"line ends in text", "<t>a\r\nb\rc\nd</t>", "<t>\"a\nb\nc\nd\"</t>."},
      {"CDATA is text as written", "<t>a<![CDATA[<b>&amp;</b>]]>c</t>", R"(<t>"a""<b>&amp;</b>""c"</t>.)"},
      {"CDATA keeps no CR", "<t><![CDATA[a\r\nb\rc]]></t>", "<t>\"a\nb\nc\"</t>."},
      {"namespace prefixes", "<x:sst xmlns:x=\"u\"><x:si><t/></x:si></x:sst>",
       "<x:sst (sst)><x:si (si)><t/></t></x:si></x:sst>."},
      {"end tags may have space before >", "<a><b></b ></a\n>", "<a><b></b></a>."},
      {"> alone is text", "<t>1 > 0</t>", R"(<t>"1 > 0"</t>.)"},
      {"a part that ends inside an element", "<a><b>x", R"(<a><b>"x". open 2)"},
      {"empty part", "", "."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(tokens(c.xml), c.want);
  }
}

TEST(XmlScan, StopsAtBrokenXml) {
  struct Case {
    std::string xml, want;
  };
  std::vector<Case> cases = {
      {"<a></b>", "<a>!start and end tags do not match"},
      {"<a><b></a></b>", "<a><b>!start and end tags do not match"},
      {"</a>", "!start and end tags do not match"},
      {"<a>x</a", R"(<a>"x"!unterminated end tag)"},
      {"<a", "!unterminated start tag"},
      {"<a>x<", R"(<a>"x"!unterminated tag)"},
      {"<>", "!bad start tag"},
      {"< a/>", "!bad start tag"},
      {"<a/ >", "!bad empty element"},
      {"<a b/>", "!attribute without a value"},
      {"<a b=c/>", "!attribute value without quotes"},
      {"<a b=\"1\"c=\"2\"/>", "!no space before an attribute"},
      {"<a b=\"x<y\"/>", "!< in an attribute value"},
      {"<a b='1\"/>", "!unterminated attribute value"},
      {"<a =\"1\"/>", "!bad attribute name"},
      {"<a><!-- never closed </a>", "<a>!unterminated or unknown markup"},
      {"<a><?pi never closed</a>", "<a>!unterminated or unknown markup"},
      {"<a><!ELEMENT a ANY></a>", "<a>!unterminated or unknown markup"},
      {"<a><![CDATA[x</a>", "<a>!unterminated CDATA section"},
      {"<!DOCTYPE a [<!ENTITY e \"x\">", "!unterminated or unknown markup"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.xml);
    EXPECT_EQ(tokens(c.xml), c.want);
  }
}

TEST(XmlScan, AttributesByNameWithEitherQuote) {
  const std::string tag =
      "<c r=\"A1\" x:t=\"prefixed\" t='s' q='say \"hi\"' apos=\"it's\" s = \"a&amp;b&#65;\" ws=\"a\r\nb\tc\nd\" empty=\"\" "
      "r:id=\"rId1\" id=\"plain\" other:only=\"o\"/>";
  struct Case {
    const char* name;
    bool prefixed;
    std::optional<std::string> want;  // none: not found
  };
  std::vector<Case> cases = {
      {"r", false, "A1"},
      {"t", false, "s"},  // the exact name wins over x:t
      {"q", false, "say \"hi\""},
      {"apos", false, "it's"},
      {"s", false, "a&bA"},  // spaces around = are allowed
      {"ws", false, "a b c d"},  // line ends and tabs are spaces, CR LF one
      {"empty", false, ""},
      {"id", false, "plain"},
      {"id", true, "rId1"},  // asked with a prefix
      {"r:id", false, "rId1"},
      {"only", false, "o"},  // no unprefixed one: the first by its local name
      {"x:t", false, "prefixed"},
      {"missing", false, std::nullopt},
      {"r", true, std::nullopt},  // r has no prefix
  };
  XmlScan scan(tag);
  ASSERT_EQ(scan.next(), XmlScan::Start) << scan.error();
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + (c.prefixed ? " with a prefix" : ""));
    std::string_view value;
    bool found = scan.attr(c.name, value, c.prefixed);
    EXPECT_EQ(found ? std::optional<std::string>(std::string(value)) : std::nullopt, c.want);
  }
  EXPECT_EQ(scan.next(), XmlScan::End);
  EXPECT_EQ(scan.next(), XmlScan::Done);
}

// A part read in pieces: the elements around the piece are taken as open, and
// closing them is counted, not refused.
TEST(XmlScan, APieceClosesItsOuterElements) {
  struct Case {
    std::string xml, want;
    size_t closed;
  };
  std::vector<Case> cases = {
      {"<row/><row/>", "<row/></row><row/></row>. open 2", 0},
      {"<row/></sheetData>", "<row/></row></sheetData>. open 1", 1},
      {"</sheetData></worksheet>", "</sheetData></worksheet>.", 2},
      {"</worksheet>", "!start and end tags do not match", 0},
      {"</sheetData></worksheet></more>", "</sheetData></worksheet>!start and end tags do not match", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.xml);
    XmlScan scan(c.xml, {"worksheet", "sheetData"});
    while (scan.next() < XmlScan::Done) {
    }
    EXPECT_EQ(tokens(c.xml, {"worksheet", "sheetData"}), c.want);
    EXPECT_EQ(scan.closedOuter(), c.closed);
  }
}

// Only a stack of names grows with the nesting: no depth a file can reach
// runs out of call stack.
TEST(XmlScan, DeepNestingNeedsNoRecursion) {
  const size_t depth = 200000;
  std::string xml;
  for (size_t i = 0; i < depth; ++i) xml += "<a>";
  for (size_t i = 0; i < depth; ++i) xml += "</a>";
  XmlScan scan(xml);
  size_t starts = 0, ends = 0, deepest = 0;
  for (XmlScan::Token t; (t = scan.next()) != XmlScan::Done;) {
    ASSERT_NE(t, XmlScan::Error) << scan.error();
    starts += t == XmlScan::Start;
    ends += t == XmlScan::End;
    deepest = std::max(deepest, scan.depth());
  }
  EXPECT_EQ(starts, depth);
  EXPECT_EQ(ends, depth);
  EXPECT_EQ(deepest, depth);
}

// The markup flag tells a reader that a part cannot be cut into pieces where
// text may look like tags.
TEST(XmlScan, ReportsMarkupThatMayHideTags) {
  struct Case {
    std::string xml;
    bool markup;
  };
  std::vector<Case> cases = {
      {"<a>x &amp; y</a>", false},
      {"<a><!-- <b> --></a>", true},
      {"<a><![CDATA[<b>]]></a>", true},
      {"<?xml version=\"1.0\"?><a/>", true},
      {"<!DOCTYPE a><a/>", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.xml);
    XmlScan scan(c.xml);
    while (scan.next() < XmlScan::Done) {
    }
    EXPECT_EQ(scan.sawMarkup(), c.markup);
  }
}

}  // namespace
}  // namespace quillomar::contacts
