#include "window/look.h"

#include <gtest/gtest.h>

#include "window/launcher.h"
#include "window/native.h"

namespace quillomar::window {
namespace {

TEST(LocalPage, AcceptsOnlyTheLoopbackAddressWithAPort) {
  struct Case {
    std::string url;
    bool ok;
  };
  std::vector<Case> cases = {
      {"http://127.0.0.1:3000", true},
      {"http://127.0.0.1:1", true},
      {"http://127.0.0.1:65535", true},
      {"http://127.0.0.1:99999", true},  // five digits, whatever their value
      {"http://127.0.0.1:123456", false},
      {"http://127.0.0.1:", false},
      {"http://127.0.0.1", false},
      {"http://127.0.0.1:3000/", false},
      {"http://127.0.0.1:3000/guide.html", false},
      {"http://127.0.0.1:30a0", false},
      {"http://127.0.0.1:+300", false},
      {"http://127.0.0.1:3000 ", false},
      {"http://127.0.0.1:3000\n", false},
      {"https://127.0.0.1:3000", false},
      {"http://localhost:3000", false},
      {"http://127.0.0.10:3000", false},
      {"HTTP://127.0.0.1:3000", false},
      {"http://127.0.0.1:3000@evil.example", false},
      {" http://127.0.0.1:3000", false},
      {"", false},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(localPage(c.url), c.ok);
  }
}

TEST(SamePage, OnlyTheWindowsOwnOriginCounts) {
  struct Case {
    std::string uri;
    bool same;
  };
  std::vector<Case> cases = {
      {"http://127.0.0.1:3000", true},
      {"http://127.0.0.1:3000/", true},
      {"http://127.0.0.1:3000/guide.html#zh-s1", true},
      {"http://127.0.0.1:3000?x=1", true},
      {"http://127.0.0.1:30001/", false},
      {"http://127.0.0.1:300/", false},
      {"http://127.0.0.1:3000.evil.example/", false},
      {"http://127.0.0.1:3000@evil.example/", false},
      {"https://127.0.0.1:3000/", false},
      {"http://evil.example/http://127.0.0.1:3000", false},
      {"", false},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.uri);
    EXPECT_EQ(samePage(c.uri, "http://127.0.0.1:3000"), c.same);
  }
}

TEST(GrantsMedia, MicrophoneAloneForTheOwnPage) {
  struct Case {
    std::string name, uri;
    bool audio, video, granted;
  };
  const std::string own = "http://127.0.0.1:3000/";
  std::vector<Case> cases = {
      {"microphone for the own page", own, true, false, true},
      {"camera for the own page", own, false, true, false},
      {"camera and microphone", own, true, true, false},
      {"neither", own, false, false, false},
      {"microphone for another port", "http://127.0.0.1:3001/", true, false, false},
      {"microphone for another site", "https://evil.example/", true, false, false},
      {"no page", "", true, false, false},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(grantsMedia(c.uri, "http://127.0.0.1:3000", c.audio, c.video), c.granted);
  }
}

TEST(WithBrowserArg, AddsTheSwitchOnce) {
  const std::string sw = "--use-fake-ui-for-media-stream";
  struct Case {
    std::string list, want;
  };
  std::vector<Case> cases = {
      {"", sw},
      {"   ", sw},
      {"--disable-gpu", "--disable-gpu " + sw},
      {"  --disable-gpu  ", "--disable-gpu   " + sw},
      {sw, sw},
      {"--a " + sw + " --b", "--a " + sw + " --b"},
      {"--a\t" + sw, "--a\t" + sw},  // any white space separates fields
      {sw + "=1", sw + "=1 " + sw},   // a different field, not the switch
  };
  for (auto& c : cases) {
    SCOPED_TRACE("[" + c.list + "]");
    EXPECT_EQ(withBrowserArg(c.list, sw), c.want);
  }
}

TEST(WindowSize, FollowsTheWorkAreaAndDpi) {
  struct Case {
    std::string name;
    std::optional<WorkArea> work;
    int dpi;
    WindowSize want;
  };
  std::vector<Case> cases = {
      {"laptop screen", WorkArea{1366, 768}, 96, {1080, 752, 760, 520}},
      {"full HD", WorkArea{1920, 1040}, 96, {1080, 1024, 760, 520}},
      {"tall screen keeps the default height", WorkArea{2560, 1400}, 96, {1080, 1352, 760, 520}},
      {"narrow work area", WorkArea{800, 600}, 96, {784, 584, 760, 520}},
      {"very narrow: the default width", WorkArea{330, 600}, 96, {1080, 584, 760, 520}},
      {"width just at the default", WorkArea{1096, 700}, 96, {1080, 684, 760, 520}},
      {"width one below the default", WorkArea{1095, 700}, 96, {1079, 684, 760, 520}},
      {"short: minimum follows the height", WorkArea{1366, 400}, 96, {1080, 384, 760, 384}},
      {"too short: the default height", WorkArea{1366, 250}, 96, {1080, 1352, 760, 520}},
      {"height 240 left over", WorkArea{1366, 256}, 96, {1080, 240, 760, 240}},
      {"width 320 left over", WorkArea{336, 700}, 96, {320, 684, 320, 520}},
      {"no work area", std::nullopt, 96, {1080, 1352, 760, 520}},
      {"150 percent", WorkArea{2560, 1392}, 144, {1620, 1368, 1140, 780}},
      {"200 percent, no work area", std::nullopt, 192, {2160, 2704, 1520, 1040}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    WindowSize got = windowSize(c.work, c.dpi);
    EXPECT_EQ(got, c.want) << got.width << "x" << got.height << " min " << got.minWidth << "x" << got.minHeight;
  }
}

TEST(WindowSize, ImplausibleDpiCountsAs96) {
  struct Case {
    int system, used;
  };
  for (auto c : std::vector<Case>{{0, 96}, {95, 96}, {96, 96}, {120, 120}, {960, 960}, {961, 96}, {-1, 96}}) {
    SCOPED_TRACE(c.system);
    EXPECT_EQ(usableDpi(c.system), c.used);
  }
}

TEST(Look, ColoursFollowTheTheme) {
  EXPECT_EQ(pageBackground(Theme::light), "FFF3F5F2");
  EXPECT_EQ(pageBackground(Theme::dark), "FF101512");
  EXPECT_EQ(titleBarLook(Theme::light).colour, 0x00FFFFFFu);
  EXPECT_EQ(titleBarLook(Theme::light).darkFlag, 0);
  EXPECT_EQ(titleBarLook(Theme::dark).colour, 0x001C2019u);
  EXPECT_EQ(titleBarLook(Theme::dark).darkFlag, 1);
  EXPECT_STREQ(kWindowTitle, "Quillomar v1.25.2 by Ovenbird Studio");
}

}  // namespace
}  // namespace quillomar::window
