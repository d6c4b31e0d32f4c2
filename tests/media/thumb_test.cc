/*
 * Checks preview making and JPEG header reading on pictures built in memory. The tests feed those
 * bytes to makeThumb, then decode the JPEG it returns to compare size and colour, or check the
 * reported size and error text when no preview is expected. Damaged input and jpegHeader have
 * tests of their own.
 */
#include "media/thumb.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "media/images.h"

namespace quillomar::media {
namespace {

using namespace quillomar::testing::media;

// The longer side shrinks to 100 and the other follows: 300x900 gives 300 * 100 / 900 = 33 by 100.
// For 1000x3 the height would be 0.3, so it is held at 1.
TEST(MakeThumb, ScalesToAHundredPixelsAndKeepsTheSize) {
  struct Case {
    const char* name;
    std::string bytes;
    int w, h;      // reported picture size
    int pw, ph;    // preview size; 0: no preview
    std::string error;
  } cases[] = {
      {"wide PNG", makePNG(1000, 500), 1000, 500, 100, 50, ""},
      {"tall JPEG", makeJPEG(300, 900), 300, 900, 33, 100, ""},
      {"small PNG keeps its size", makePNG(40, 10), 40, 10, 40, 10, ""},
      {"a hundred pixels keeps its size", makeJPEG(100, 60), 100, 60, 100, 60, ""},
      {"thin line stays one pixel high", makePNG(1000, 3), 1000, 3, 100, 1, ""},
      {"10,000 squared is too many pixels", pngHeaderOnly(10000, 10000), 10000, 10000, 0, 0,
       "picture too large for a preview"},
      {"bomb that claims a huge size", pngHeaderOnly(100000, 100000), 100000, 100000, 0, 0,
       "picture too large for a preview"},
      {"not a picture", "hello", 0, 0, 0, 0, "could not read the picture"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(c.bytes.empty());
    Thumb t = makeThumb(c.bytes);
    EXPECT_EQ(t.w, c.w);
    EXPECT_EQ(t.h, c.h);
    if (c.pw == 0) {
      EXPECT_TRUE(t.jpeg.empty());
      // Only the start of the message is compared, so detail may follow it.
      EXPECT_EQ(t.error.substr(0, c.error.size()), c.error);
      continue;
    }
    ASSERT_FALSE(t.jpeg.empty()) << t.error;
    Decoded d = decodeJPEG(t.jpeg);
    EXPECT_EQ(d.w, c.pw);
    EXPECT_EQ(d.h, c.ph);
  }
}

TEST(MakeThumb, LaysTransparencyOverWhite) {
  struct Case {
    const char* name;
    // Red is the top byte and alpha the lowest. 0x00000080 is black at alpha 128, which over white
    // leaves 255 - 128 = 127.
    uint32_t rgba;
    uint8_t r, g, b;
  } cases[] = {
      {"opaque keeps its colour", 0x336699FF, 0x33, 0x66, 0x99},
      {"transparent is white", 0x00000000, 255, 255, 255},
      {"half black is grey", 0x00000080, 127, 127, 127},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Thumb t = makeThumb(makePNG(20, 20, c.rgba));
    ASSERT_FALSE(t.jpeg.empty()) << t.error;
    Decoded d = decodeJPEG(t.jpeg);
    // JPEG is lossy, so a colour may come back slightly off.
    EXPECT_NEAR(d.r, c.r, 3);
    EXPECT_NEAR(d.g, c.g, 3);
    EXPECT_NEAR(d.b, c.b, 3);
  }
}

TEST(MakeThumb, SurvivesCutAndDamagedPictures) {
  for (const std::string& whole : {makePNG(300, 200), makeJPEG(300, 200)}) {
    // Results are dropped: the loops pass if no call crashes or throws. The first cut is the empty
    // string.
    for (size_t cut = 0; cut < whole.size(); cut += 13) (void)makeThumb(whole.substr(0, cut));
    for (size_t i = 0; i < whole.size(); i += 7) {
      std::string bad = whole;
      // XOR with a nonzero value always changes the byte.
      bad[i] = char(bad[i] ^ 0xA5);
      (void)makeThumb(bad);
    }
  }
  // A cut-off picture still reports the size its header gives.
  std::string png = makePNG(300, 200);
  Thumb t = makeThumb(png.substr(0, png.size() / 2));
  EXPECT_EQ(t.w, 300);
  EXPECT_EQ(t.h, 200);
}

TEST(JpegHeader, NeedsAFrameHeaderWithASize) {
  std::string whole = makeJPEG(30, 20);
  // Where the frame header ends: the first SOF0 marker, its length, itself.
  size_t sof = whole.find("\xFF\xC0");
  ASSERT_NE(sof, std::string::npos);
  // The big-endian length counts its own two bytes but not the marker, hence the extra 2: a length
  // of 17 ends the header at sof + 19.
  size_t sofEnd = sof + 2 + (uint8_t(whole[sof + 2]) << 8 | uint8_t(whole[sof + 3]));
  struct Case {
    const char* name;
    std::string bytes;
    bool ok;
  } cases[] = {
      {"whole picture", whole, true},
      {"cut inside the image data", whole.substr(0, whole.size() - 10), true},
      {"signature and zeros", std::string("\xFF\xD8\xFF", 3) + std::string(100, '\0'), false},
      {"start of image and end of image", std::string("\xFF\xD8\xFF\xD9", 4), false},
      {"first 20 bytes", whole.substr(0, 20), false},
      {"cut inside the frame header", whole.substr(0, sof + 8), false},
      {"frame header without scan", whole.substr(0, sofEnd), false},
      {"empty", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Starting at -1 proves that the size was written by the call.
    int w = -1, h = -1;
    EXPECT_EQ(jpegHeader(c.bytes, &w, &h), c.ok);
    if (c.ok) {
      EXPECT_EQ(w, 30);
      EXPECT_EQ(h, 20);
    }
  }
  // A picture whose header gives no size has no preview either.
  EXPECT_EQ(makeThumb(whole.substr(0, 20)).error, "could not read the picture");
}

}  // namespace
}  // namespace quillomar::media
