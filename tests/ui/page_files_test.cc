// The page files as the real binary serves them: the policy that lets no
// inline script run, every file the page loads with its type, and the guide
// put together from its parts.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "support/body.h"
#include "support/server_process.h"
#include "ui/assets.h"

namespace quillomar {
namespace {

using testing::ServerProcess;

size_t count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) n++;
  return n;
}

TEST(PageFiles, PolicyAllowsNoInlineScriptAndThePageHasNone) {
  ServerProcess s;
  auto r = s.get("/");
  ASSERT_TRUE(r);
  std::string csp = r->get_header_value("Content-Security-Policy");
  EXPECT_EQ(csp, ui::pagePolicy());
  std::smatch m;
  ASSERT_TRUE(std::regex_search(csp, m, std::regex("script-src ([^;]*);")));
  EXPECT_EQ(m[1], "'self'");
  // Every script element names its file and holds nothing.
  const std::string& html = r->body;
  std::regex script(R"(<script\b([^>]*)>([\s\S]*?)</script>)");
  size_t scripts = 0;
  for (auto it = std::sregex_iterator(html.begin(), html.end(), script); it != std::sregex_iterator(); ++it, ++scripts) {
    SCOPED_TRACE((*it)[0].str());
    EXPECT_TRUE(std::regex_search((*it)[1].str(), std::regex(R"(^ src="/[a-z-]+\.js"$)")));
    EXPECT_EQ((*it)[2].str(), "");
  }
  EXPECT_EQ(scripts, count(html, "<script"));
  EXPECT_GT(scripts, 0u);
}

TEST(PageFiles, EveryFileThePageLoadsIsServedWithItsType) {
  ServerProcess s;
  auto page = s.get("/");
  ASSERT_TRUE(page);
  std::vector<std::string> files;
  std::regex ref(R"re((?:src|href)="(/[^"#?]*)")re");
  for (auto it = std::sregex_iterator(page->body.begin(), page->body.end(), ref); it != std::sregex_iterator(); ++it)
    files.push_back((*it)[1]);
  ASSERT_GE(files.size(), 10u);
  for (const auto& f : files) {
    SCOPED_TRACE(f);
    auto r = s.get(f);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    std::string want = f.ends_with(".js") ? "text/javascript; charset=utf-8"
                       : f.ends_with(".css") ? "text/css; charset=utf-8"
                       : f.ends_with(".svg") ? "image/svg+xml"
                       : f.ends_with(".html") ? "text/html; charset=utf-8"
                                              : "a file of no known kind";
    EXPECT_EQ(r->get_header_value("Content-Type"), want);
  }
  // A part of the guide is not a page of its own.
  EXPECT_EQ(s.get("/guide-notices.html")->status, 404);
}

TEST(PageFiles, GuideHasTheNoticesInEveryLanguageAndTheProgramsSupportLink) {
  ServerProcess s;
  auto r = s.get("/guide.html");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  const std::string& html = r->body;
  EXPECT_EQ(html.find("{{notices}}"), std::string::npos);
  EXPECT_EQ(html.find("{{support}}"), std::string::npos);
  std::string link = testing::body(s.post("/api/contact")).value("url", "");
  ASSERT_FALSE(link.empty());
  // One button a section, in each of the three languages.
  EXPECT_EQ(count(html, "<a class=\"cta\" href=\"" + link + "\""), 12u);
  EXPECT_EQ(count(html, "<a class=\"cta\""), 12u);
  for (std::string id : {"s4", "zh-s4", "ms-s4"}) {
    SCOPED_TRACE(id);
    size_t start = html.find("<section id=\"" + id + "\"");
    ASSERT_NE(start, std::string::npos);
    std::string section = html.substr(start, html.find("</section>", start) - start);
    EXPECT_NE(section.find("<div lang=\"en\">\n<p class=\"notice\"><b>SQLite</b>"), std::string::npos);
    EXPECT_NE(section.find("<b>MIT License</b>"), std::string::npos);
    EXPECT_TRUE(section.ends_with("</p>\n</div>")) << section.substr(section.size() - 40);
  }
}

}  // namespace
}  // namespace quillomar
