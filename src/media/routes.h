// The attachment routes: upload, a video's preview, and the file itself.
#pragma once
#include "core/app.h"
#include "core/http.h"

namespace quillomar::media {

inline constexpr size_t kMaxUpload = 16u << 20;
inline constexpr size_t kMaxThumb = 65536;

void addRoutes(App& app, http::Router& r);

// Header helpers of the upload, open for the tests.
std::string decodeFileName(const std::string& header);  // the header itself when it does not decode
int headerInt(const std::string& header);               // 0 when unreadable

}  // namespace quillomar::media
