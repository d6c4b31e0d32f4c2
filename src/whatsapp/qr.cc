#include "whatsapp/qr.h"

#include <png.h>
#include <qrencode.h>

#include <memory>
#include <vector>

#include "core/text.h"

namespace quillomar::whatsapp {
namespace {

constexpr int kQuietZone = 4;  // modules of white border the scanners expect

void appendBytes(png_structp png, png_bytep data, png_size_t n) {
  auto* out = static_cast<std::string*>(png_get_io_ptr(png));
  out->append(reinterpret_cast<const char*>(data), n);
}

void noFlush(png_structp) {}

}  // namespace

Result<std::string> qrPNG(const std::string& text, int size) {
  std::unique_ptr<QRcode, void (*)(QRcode*)> code(
      QRcode_encodeData(int(text.size()), reinterpret_cast<const unsigned char*>(text.data()), 0, QR_ECLEVEL_M),
      QRcode_free);
  if (!code) return err("could not encode the QR code");
  int modules = code->width + 2 * kQuietZone;
  int scale = size / modules;
  if (scale < 1) return err("the QR code does not fit in the picture");
  int offset = (size - scale * code->width) / 2;

  std::vector<unsigned char> pixels(size_t(size) * size, 0xFF);
  for (int y = 0; y < code->width; ++y)
    for (int x = 0; x < code->width; ++x) {
      if (!(code->data[y * code->width + x] & 1)) continue;
      for (int dy = 0; dy < scale; ++dy)
        for (int dx = 0; dx < scale; ++dx)
          pixels[size_t(offset + y * scale + dy) * size + offset + x * scale + dx] = 0;
    }

  std::string out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (!png) return err("could not write the QR picture");
  png_infop info = png_create_info_struct(png);
  if (!info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, info ? &info : nullptr);
    return err("could not write the QR picture");
  }
  png_set_write_fn(png, &out, appendBytes, noFlush);
  png_set_IHDR(png, info, png_uint_32(size), png_uint_32(size), 8, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int y = 0; y < size; ++y) png_write_row(png, &pixels[size_t(y) * size]);
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

Result<std::string> qrDataURL(const std::string& text) {
  auto png = qrPNG(text);
  if (!png) return png.error();
  return "data:image/png;base64," + base64Encode(*png);
}

}  // namespace quillomar::whatsapp
