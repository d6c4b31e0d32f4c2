#include "whatsapp/send.h"

#include <random>

#include "core/files.h"
#include "core/log.h"
#include "core/text.h"
#include "whatsapp/session.h"

namespace quillomar::whatsapp {

MediaType uploadType(const std::string& kind) {
  if (kind == "image") return MediaType::Image;
  if (kind == "gif" || kind == "video") return MediaType::Video;
  if (kind == "audio" || kind == "voice") return MediaType::Audio;
  return MediaType::Document;
}

OutMessage mediaMessage(const media::Media& m, const UploadResult& up, const std::string& text,
                        const media::MediaInfo& info, const std::string& thumbnail) {
  OutMessage msg;
  msg.upload = up;
  msg.mimetype = m.mime;
  std::string caption = onlyAsciiSpace(text) ? "" : text;
  auto u32 = [](int v) { return v < 0 ? 0u : uint32_t(v); };
  if (m.kind == "gif" || m.kind == "video") {
    msg.kind = OutMessage::Kind::Video;
    msg.text = caption;
    msg.jpegThumbnail = thumbnail;
    msg.width = u32(info.w);
    msg.height = u32(info.h);
    msg.seconds = u32(info.seconds);
    msg.gifPlayback = m.kind == "gif";
  } else if (m.kind == "audio" || m.kind == "voice") {
    msg.kind = OutMessage::Kind::Audio;
    msg.seconds = u32(info.seconds);
    if (m.kind == "voice") {
      msg.ptt = true;
      msg.waveform = info.wave;
    }
  } else if (m.kind == "image") {
    msg.kind = OutMessage::Kind::Image;
    msg.text = caption;
    msg.jpegThumbnail = thumbnail;
    msg.width = u32(info.w);
    msg.height = u32(info.h);
  } else {
    msg.kind = OutMessage::Kind::Document;
    msg.text = caption;
    msg.fileName = m.name;
    msg.title = m.name;
  }
  return msg;
}

Result<Sent> WA::Send(const std::string& phone, const std::string& text, const std::optional<media::Media>& m) {
  if (State().status != "ready") return err("WhatsApp not connected");
  if (m) {
    auto path = opts_.media ? opts_.media->path(m->id) : Result<std::string>(err("no attachment store"));
    if (!path) return errPermanent("the attachment is not valid");
    if (!files::exists(*path)) return errPermanent("the attachment file is missing; attach it again");
  }
  if (line_) return line_->send(phone);

  Deadline deadline = after(std::chrono::seconds(60));
  auto c = cli();
  if (!c) return err("WhatsApp not connected");
  auto found = c->isOnWhatsApp({"+" + phone}, deadline);
  if (!found) return errNumberCheck(found.error());
  if (found->empty() || !found->front().isIn) return errNotOnWhatsApp();
  JID to = found->front().jid;

  OutMessage msg;
  if (!m) {
    msg.text = text;
  } else {
    auto up = opts_.media->upload(*c, opts_.id, *m, deadline);
    if (!up) return up.error();
    auto [info, thumb] = opts_.media->info(m->id);
    msg = mediaMessage(*m, *up, text, info, thumb.value_or(""));
  }
  auto sent = c->sendMessage(to, msg, deadline);
  if (!sent) return sent.error();

  if (m && (m->kind == "voice" || m->kind == "audio") && !onlyAsciiSpace(text)) {
    // A pause like a person's between the note and its words.
    static thread_local std::mt19937 rng{std::random_device{}()};
    clock_.sleep(Millis(1000 + std::uniform_int_distribution<int>(0, 1499)(rng)));
    OutMessage words;
    words.text = text;
    if (auto second = c->sendMessage(to, words, deadline); !second)
      log::info("[wa {}] the voice note went out, but its text did not: {}", opts_.id, second.message());
  }
  return Sent{*sent, to.user};
}

}  // namespace quillomar::whatsapp
