/*
 * Turns the bytes of a JPEG or PNG into a small JPEG preview. The size is read from the header and
 * checked against the pixel cap before the pixel buffer is allocated. Both formats then decode
 * into one RGBA buffer, so the shrinking and encoding below are shared. A failure comes back as
 * text in the result with an empty jpeg, and nothing is kept between calls.
 */
#include "media/thumb.h"

#include <png.h>
#include <turbojpeg.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

namespace quillomar::media {
namespace {

struct TjDeleter {
  void operator()(void* h) const { tjDestroy(h); }
};
using Tj = std::unique_ptr<void, TjDeleter>;

// Owns what libpng holds between the begin and finish calls, so an early return from makeThumb()
// releases it too. The version must be set and the rest zero before reading begins.
struct PngImage {
  png_image img{};
  PngImage() { img.version = PNG_IMAGE_VERSION; }
  ~PngImage() { png_image_free(&img); }
};

bool isPNG(std::string_view b) { return b.size() >= 8 && b.substr(0, 8) == std::string_view("\x89PNG\r\n\x1A\n", 8); }

// 8-bit RGBA, not premultiplied.
struct Pixels {
  int w = 0, h = 0;
  std::vector<uint8_t> rgba;
};

}  // namespace

// The outputs are written only on success, so after false the caller's values are unchanged.
bool jpegHeader(std::string_view b, int* w, int* h) {
  Tj tj(tjInitDecompress());
  if (!tj) return false;
  // Bytes that end before a frame header read as a tables-only stream: TurboJPEG
  // reports success then and leaves the outputs as they were.
  int width = 0, height = 0, sub = -1, cs = -1;
  if (tjDecompressHeader3(tj.get(), reinterpret_cast<const unsigned char*>(b.data()), (unsigned long)b.size(), &width,
                          &height, &sub, &cs) != 0 ||
      width <= 0 || height <= 0 || sub < 0 || cs < 0)
    return false;
  *w = width;
  *h = height;
  return true;
}

Thumb makeThumb(std::string_view b) {
  Thumb t;
  Pixels px;
  bool png = isPNG(b);
  PngImage pimg;
  Tj tj;
  if (png) {
    if (!png_image_begin_read_from_memory(&pimg.img, b.data(), b.size())) {
      t.error = "could not read the picture: " + std::string(pimg.img.message);
      return t;
    }
    t.w = int(pimg.img.width);
    t.h = int(pimg.img.height);
  } else {
    if (!jpegHeader(b, &t.w, &t.h)) {
      t.w = t.h = 0;
      t.error = "could not read the picture";
      return t;
    }
  }
  // Multiplied in 64 bits, since two int sides can overflow an int. 8000 x 6000 is 48 million
  // pixels and passes; at four bytes each it needs 192 MB.
  if (t.w <= 0 || t.h <= 0 || (long long)t.w * t.h > kMaxThumbPixels) {
    t.error = "picture too large for a preview";
    return t;
  }
  px.w = t.w;
  px.h = t.h;
  px.rgba.resize(size_t(t.w) * t.h * 4);
  if (png) {
    pimg.img.format = PNG_FORMAT_RGBA;
    if (!png_image_finish_read(&pimg.img, nullptr, px.rgba.data(), 0, nullptr)) {
      t.error = "could not decode the picture: " + std::string(pimg.img.message);
      return t;
    }
  } else {
    tj.reset(tjInitDecompress());
    if (!tj) {
      t.error = "could not decode the picture";
      return t;
    }
    int rc = tjDecompress2(tj.get(), reinterpret_cast<const unsigned char*>(b.data()), (unsigned long)b.size(),
                           px.rgba.data(), t.w, 0, t.h, TJPF_RGBA, 0);
    // A warning (a cut-off file, say) still leaves the decoded part usable.
    if (rc != 0 && tjGetErrorCode(tj.get()) != TJERR_WARNING) {
      t.error = std::string("could not decode the picture: ") + tjGetErrorStr2(tj.get());
      return t;
    }
  }

  const int W = t.w, H = t.h;
  double scale = 100.0 / std::max(W, H);
  if (scale > 1) scale = 1;
  // A side may truncate to 0: 1000 x 5 has scale 0.1, so the height 0.5 becomes 0 and is raised to
  // 1.
  int pw = std::max(1, int(W * scale)), ph = std::max(1, int(H * scale));
  std::vector<uint8_t> out(size_t(pw) * ph * 3);
  for (int y = 0; y < ph; ++y) {
    // The source rows of this preview row. Neighbouring blocks meet without gaps, and ys is at
    // least 1 because ph is never above H.
    long long y0 = (long long)y * H / ph, ys = (long long)(y + 1) * H / ph - y0;
    for (int x = 0; x < pw; ++x) {
      long long x0 = (long long)x * W / pw, xs = (long long)(x + 1) * W / pw - x0;
      uint64_t sum[3] = {0, 0, 0};
      for (int l = 0; l < 4; ++l) {
        // Sixteen samples stand for the block, whatever its size: of ten rows, l picks offsets 0,
        // 2, 5 and 7.
        long long sy = y0 + l * ys / 4;
        for (int m = 0; m < 4; ++m) {
          long long sx = x0 + m * xs / 4;
          const uint8_t* p = &px.rgba[(size_t(sy) * W + size_t(sx)) * 4];
          uint32_t a = p[3] * 0x101u;
          for (int c = 0; c < 3; ++c) {
            // The largest product, 65535 * 65535, still fits 32 bits.
            uint32_t premul = p[c] * 0x101u * a / 0xFFFFu;
            // Adds the white that shows through: alpha 0 gives 65535, full alpha adds nothing.
            sum[c] += premul + 0xFFFFu - a;
          }
        }
      }
      uint8_t* o = &out[(size_t(y) * pw + x) * 3];
      for (int c = 0; c < 3; ++c) o[c] = uint8_t((sum[c] / 16) >> 8);
    }
  }

  Tj enc(tjInitCompress());
  if (!enc) {
    t.error = "could not encode the preview";
    return t;
  }
  unsigned char* jpeg = nullptr;
  unsigned long size = 0;
  // With jpeg null, TurboJPEG allocates the buffer, which must go back through tjFree, after a
  // failure too.
  if (tjCompress2(enc.get(), out.data(), pw, 0, ph, TJPF_RGB, &jpeg, &size, TJSAMP_420, 70, 0) != 0) {
    if (jpeg) tjFree(jpeg);
    t.error = std::string("could not encode the preview: ") + tjGetErrorStr2(enc.get());
    return t;
  }
  t.jpeg.assign(reinterpret_cast<char*>(jpeg), size);
  tjFree(jpeg);
  return t;
}

}  // namespace quillomar::media
