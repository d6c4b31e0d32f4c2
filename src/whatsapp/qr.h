// The QR code the phone scans to link a number, drawn as a PNG data URL.
#pragma once
#include <string>

#include "core/result.h"

namespace quillomar::whatsapp {

// 300 x 300 pixels, error correction level M, as "data:image/png;base64,...".
Result<std::string> qrDataURL(const std::string& text);

// The PNG alone (for tests that decode it).
Result<std::string> qrPNG(const std::string& text, int size = 300);

}  // namespace quillomar::whatsapp
