// Picture previews: a JPEG or PNG decoded, scaled to at most 100 pixels on its
// longer side over white, and encoded as JPEG. Bounded by a pixel cap, so a
// small file that claims a huge picture is refused before it is decoded.
#pragma once
#include <string>
#include <string_view>

#include "core/result.h"

namespace quillomar::media {

inline constexpr long long kMaxThumbPixels = 50'000'000;

struct Thumb {
  std::string jpeg;  // empty when the preview failed
  int w = 0, h = 0;  // the picture's size, 0 when its header could not be read
  std::string error;
};
Thumb makeThumb(std::string_view bytes);

// Width and height from a JPEG's frame header; false when it has none that
// can be read.
bool jpegHeader(std::string_view bytes, int* w, int* h);

}  // namespace quillomar::media
