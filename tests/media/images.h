// Small pictures made in memory for the media tests: PNG through libpng,
// JPEG through TurboJPEG, and a PNG header that claims any size.
#pragma once
#include <png.h>
#include <turbojpeg.h>

#include <cstdint>
#include <string>
#include <vector>

namespace quillomar::testing::media {

// RGBA pixels, every one the same colour.
inline std::string makePNG(int w, int h, uint32_t rgba = 0x336699FF) {
  // Widening w first makes the whole product size_t, so large pictures do not overflow int.
  std::vector<uint8_t> px(size_t(w) * h * 4);
  for (size_t i = 0; i < px.size(); i += 4) {
    // The colour is read from the top byte down: 0x336699FF gives 33, 66, 99 and alpha FF.
    px[i] = uint8_t(rgba >> 24);
    px[i + 1] = uint8_t(rgba >> 16);
    px[i + 2] = uint8_t(rgba >> 8);
    px[i + 3] = uint8_t(rgba);
  }
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  img.width = png_uint_32(w);
  img.height = png_uint_32(h);
  img.format = PNG_FORMAT_RGBA;
  png_alloc_size_t size = 0;
  // With no buffer libpng only works out the size needed; the second call then writes into a
  // string of that size.
  if (!png_image_write_to_memory(&img, nullptr, &size, 0, px.data(), 0, nullptr)) return "";
  std::string out(size, '\0');
  if (!png_image_write_to_memory(&img, out.data(), &size, 0, px.data(), 0, nullptr)) return "";
  out.resize(size);
  return out;
}

inline std::string makeJPEG(int w, int h, uint8_t r = 200, uint8_t g = 40, uint8_t b = 40) {
  std::vector<uint8_t> px(size_t(w) * h * 3);
  for (size_t i = 0; i < px.size(); i += 3) {
    px[i] = r;
    px[i + 1] = g;
    px[i + 2] = b;
  }
  tjhandle tj = tjInitCompress();
  // Left null so that TurboJPEG allocates the output, which is why it is released with tjFree
  // after the copy.
  unsigned char* out = nullptr;
  unsigned long size = 0;
  // 4:4:4 keeps colour at full resolution, and quality 90 is still lossy, so decoded pixels may
  // differ slightly from r, g and b.
  tjCompress2(tj, px.data(), w, 0, h, TJPF_RGB, &out, &size, TJSAMP_444, 90, 0);
  std::string s(reinterpret_cast<char*>(out), size);
  tjFree(out);
  tjDestroy(tj);
  return s;
}

// Bit-by-bit CRC-32 as PNG uses it, over a chunk's type and data but not its length.
inline uint32_t pngCrc(const std::string& s) {
  uint32_t c = 0xFFFFFFFFu;
  for (unsigned char b : s) {
    c ^= b;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
  }
  return c ^ 0xFFFFFFFFu;
}

// PNG stores integers with the highest byte first: 13 becomes 00 00 00 0D.
inline std::string be32(uint32_t v) {
  return std::string{char(v >> 24), char((v >> 16) & 0xFF), char((v >> 8) & 0xFF), char(v & 0xFF)};
}

// Only the signature and a valid IHDR: what a decompression bomb shows first.
inline std::string pngHeaderOnly(uint32_t w, uint32_t h) {
  std::string ihdr = "IHDR" + be32(w) + be32(h) + std::string("\x08\x06\x00\x00\x00", 5);
  std::string idat = "IDAT" + std::string("\x78\x9C\x03\x00\x00\x00\x00\x01", 8);
  auto chunk = [](const std::string& typeAndData) {
    // The length field counts data only, so the four type bytes come off: IHDR is 17 - 4 = 13.
    return be32(uint32_t(typeAndData.size() - 4)) + typeAndData + be32(pngCrc(typeAndData));
  };
  return std::string("\x89PNG\r\n\x1A\n", 8) + chunk(ihdr) + chunk(idat);
}

// Size and first pixel of a JPEG.
struct Decoded {
  // Zero sizes mean the header could not be read; the colour also stays zero if decoding the
  // pixels fails.
  int w = 0, h = 0;
  uint8_t r = 0, g = 0, b = 0;
};
inline Decoded decodeJPEG(const std::string& jpeg) {
  Decoded d;
  tjhandle tj = tjInitDecompress();
  int sub = 0, cs = 0;
  // The header must come first, since its dimensions size the pixel buffer.
  if (tjDecompressHeader3(tj, reinterpret_cast<const unsigned char*>(jpeg.data()), jpeg.size(), &d.w, &d.h, &sub,
                          &cs) == 0) {
    std::vector<uint8_t> px(size_t(d.w) * d.h * 3);
    if (tjDecompress2(tj, reinterpret_cast<const unsigned char*>(jpeg.data()), jpeg.size(), px.data(), d.w, 0, d.h,
                      TJPF_RGB, 0) == 0) {
      d.r = px[0];
      d.g = px[1];
      d.b = px[2];
    }
  }
  tjDestroy(tj);
  return d;
}

}  // namespace quillomar::testing::media
