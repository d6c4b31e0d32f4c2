// Building the WhatsApp message for an attachment, by its kind.
#pragma once
#include <string>

#include "media/media.h"
#include "whatsapp/client.h"

namespace quillomar::whatsapp {

// image, gif and video, audio and voice, anything else a document.
OutMessage mediaMessage(const media::Media& m, const UploadResult& up, const std::string& text,
                        const media::MediaInfo& info, const std::string& thumbnail);

// The media type an attachment of this kind is uploaded as.
MediaType uploadType(const std::string& kind);

}  // namespace quillomar::whatsapp
