// plainMP4: a fragmented MP4 remuxed by libavformat in memory, without
// re-encoding; custom I/O on both sides, so no temporary files.
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "core/log.h"
#include "media/av.h"
#include "media/convert.h"

namespace quillomar::media {
namespace {

uint32_t be32(std::string_view b, size_t at) {
  return uint32_t(uint8_t(b[at])) << 24 | uint32_t(uint8_t(b[at + 1])) << 16 | uint32_t(uint8_t(b[at + 2])) << 8 |
         uint8_t(b[at + 3]);
}

// Walks the boxes of one level; calls f(type, body) for each. False when the
// boxes do not tile the bytes exactly.
template <class F>
bool eachBox(std::string_view b, F&& f) {
  size_t pos = 0;
  while (pos < b.size()) {
    if (b.size() - pos < 8) return false;
    uint64_t size = be32(b, pos);
    size_t head = 8;
    // Size 1 means that the real size is in the 8 bytes after the type, which makes the header 16
    // bytes long; size 0 means that the box runs to the end of the data.
    if (size == 1) {
      if (b.size() - pos < 16) return false;
      size = uint64_t(be32(b, pos + 8)) << 32 | be32(b, pos + 12);
      head = 16;
    } else if (size == 0) {
      size = b.size() - pos;
    }
    // A box smaller than its own header would make the body length wrap around, and one longer
    // than what is left would reach past the end.
    if (size < head || size > b.size() - pos) return false;
    if (!f(b.substr(pos + 4, 4), b.substr(pos + head, size_t(size) - head))) return true;
    pos += size_t(size);
  }
  return true;
}

struct ReadBuf {
  const uint8_t* data;
  size_t size, pos = 0;
};

int readPacket(void* opaque, uint8_t* buf, int n) {
  auto* r = static_cast<ReadBuf*>(opaque);
  size_t left = r->size - r->pos;
  // libavformat expects this code at the end of the data, not a count of 0.
  if (left == 0) return AVERROR_EOF;
  size_t k = std::min(left, size_t(n));
  std::memcpy(buf, r->data + r->pos, k);
  r->pos += k;
  return int(k);
}

int64_t seekRead(void* opaque, int64_t off, int whence) {
  auto* r = static_cast<ReadBuf*>(opaque);
  // AVSEEK_SIZE asks for the total size and must not move the position. The mask with 3 below
  // drops extra flags such as AVSEEK_FORCE.
  if (whence & AVSEEK_SIZE) return int64_t(r->size);
  int64_t base = (whence & 3) == SEEK_CUR ? int64_t(r->pos) : (whence & 3) == SEEK_END ? int64_t(r->size) : 0;
  int64_t to = base + off;
  if (to < 0 || to > int64_t(r->size)) return -1;
  r->pos = size_t(to);
  return to;
}

struct WriteBuf {
  std::string out;
  size_t pos = 0;
};

int writePacket(void* opaque, uint8_t* buf, int n) {
  auto* w = static_cast<WriteBuf*>(opaque);
  // Writes overwrite what is already at `pos`, so the muxer can go back and fill in a size it left
  // open. The string grows only when a write passes its end: at position 90 with 100 bytes held,
  // 20 more make it 110.
  if (w->pos + size_t(n) > w->out.size()) w->out.resize(w->pos + size_t(n));
  std::memcpy(w->out.data() + w->pos, buf, size_t(n));
  w->pos += size_t(n);
  return n;
}

int64_t seekWrite(void* opaque, int64_t off, int whence) {
  auto* w = static_cast<WriteBuf*>(opaque);
  if (whence & AVSEEK_SIZE) return int64_t(w->out.size());
  int64_t base = (whence & 3) == SEEK_CUR ? int64_t(w->pos) : (whence & 3) == SEEK_END ? int64_t(w->out.size()) : 0;
  int64_t to = base + off;
  if (to < 0) return -1;
  // A position past the end is accepted; the next write fills the gap with zeros through resize.
  w->pos = size_t(to);
  return to;
}

// Every FFmpeg call goes through `av`, the library loaded at the first rewrite.
class Remux {
 public:
  explicit Remux(const AvLibrary& av) : av_(av) {}
  Result<std::string> run(const std::string& bytes);

 private:
  struct IODeleter {
    const AvLibrary* av;
    void operator()(AVIOContext* io) const {
      if (!io) return;
      // avio_context_free leaves the buffer alone, so it is freed first, and through io->buffer
      // because the library may have replaced the one it was given.
      av->av_freep(&io->buffer);
      av->avio_context_free(&io);
    }
  };
  using IO = std::unique_ptr<AVIOContext, IODeleter>;
  struct InputDeleter {
    const AvLibrary* av;
    void operator()(AVFormatContext* c) const { av->avformat_close_input(&c); }
  };
  struct OutputDeleter {
    const AvLibrary* av;
    void operator()(AVFormatContext* c) const { av->avformat_free_context(c); }
  };
  struct PacketDeleter {
    const AvLibrary* av;
    void operator()(AVPacket* p) const { av->av_packet_free(&p); }
  };

  // Wraps a ReadBuf or WriteBuf, which must outlive the result; null when memory runs out. The
  // buffer comes from av_malloc because libavformat may free or replace it.
  IO makeIO(void* opaque, bool write) {
    constexpr int kBuf = 64 * 1024;
    auto* buf = static_cast<unsigned char*>(av_.av_malloc(kBuf));
    if (!buf) return IO(nullptr, IODeleter{&av_});
    AVIOContext* io = write ? av_.avio_alloc_context(buf, kBuf, 1, opaque, nullptr, writePacket, seekWrite)
                            : av_.avio_alloc_context(buf, kBuf, 0, opaque, readPacket, nullptr, seekRead);
    if (!io) av_.av_free(buf);
    return IO(io, IODeleter{&av_});
  }

  std::string avText(int code) {
    char buf[AV_ERROR_MAX_STRING_SIZE] = {};
    av_.av_strerror(code, buf, sizeof buf);
    return buf;
  }

  const AvLibrary& av_;
};

// Copies the audio and video packets into a new container. The order of the locals matters, as
// they are destroyed in reverse: each format context goes before its I/O context, and that one
// before the buffer it points at.
Result<std::string> Remux::run(const std::string& bytes) {
  // The library's own messages would reach standard error past our log.
  static std::once_flag quiet;
  std::call_once(quiet, [this] { av_.av_log_set_level(AV_LOG_QUIET); });
  ReadBuf in{reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()};
  IO inIO = makeIO(&in, false);
  if (!inIO) return err("out of memory");
  AVFormatContext* raw = av_.avformat_alloc_context();
  if (!raw) return err("out of memory");
  raw->pb = inIO.get();
  raw->flags |= AVFMT_FLAG_CUSTOM_IO;
  const AVInputFormat* mov = av_.av_find_input_format("mov");
  // A failed open frees the context itself, so the smart pointer takes ownership only after
  // success.
  if (int rc = av_.avformat_open_input(&raw, nullptr, mov, nullptr); rc < 0) return err(avText(rc));
  std::unique_ptr<AVFormatContext, InputDeleter> ic(raw, InputDeleter{&av_});

  WriteBuf outBuf;
  outBuf.out.reserve(bytes.size() + 64 * 1024);
  IO outIO = makeIO(&outBuf, true);
  if (!outIO) return err("out of memory");
  AVFormatContext* rawOut = nullptr;
  if (int rc = av_.avformat_alloc_output_context2(&rawOut, nullptr, "mp4", nullptr); rc < 0 || !rawOut)
    return err(avText(rc));
  std::unique_ptr<AVFormatContext, OutputDeleter> oc(rawOut, OutputDeleter{&av_});
  oc->pb = outIO.get();
  oc->flags |= AVFMT_FLAG_CUSTOM_IO;

  // Maps input stream index to output index, with -1 for streams left out: data, video, audio
  // becomes -1, 0, 1.
  std::vector<int> map(ic->nb_streams, -1);
  for (unsigned i = 0; i < ic->nb_streams; ++i) {
    AVCodecParameters* par = ic->streams[i]->codecpar;
    if (par->codec_type != AVMEDIA_TYPE_VIDEO && par->codec_type != AVMEDIA_TYPE_AUDIO) continue;
    AVStream* os = av_.avformat_new_stream(oc.get(), nullptr);
    if (!os) return err("out of memory");
    if (int rc = av_.avcodec_parameters_copy(os->codecpar, par); rc < 0) return err(avText(rc));
    // The input's codec tag may not suit the new container; 0 lets the muxer choose one.
    os->codecpar->codec_tag = 0;
    os->time_base = ic->streams[i]->time_base;
    map[i] = os->index;
  }
  if (oc->nb_streams == 0) return err("no audio or video track");
  if (int rc = av_.avformat_write_header(oc.get(), nullptr); rc < 0) return err(avText(rc));

  std::unique_ptr<AVPacket, PacketDeleter> pkt(av_.av_packet_alloc(), PacketDeleter{&av_});
  if (!pkt) return err("out of memory");
  for (;;) {
    int rc = av_.av_read_frame(ic.get(), pkt.get());
    if (rc == AVERROR_EOF) break;
    if (rc < 0) return err(avText(rc));
    int si = pkt->stream_index;
    if (si < 0 || size_t(si) >= map.size() || map[si] < 0) {
      av_.av_packet_unref(pkt.get());
      continue;
    }
    // Writing the header may have changed the output time base, so it is read from the stream here
    // and not assumed to be the one set above.
    av_.av_packet_rescale_ts(pkt.get(), ic->streams[si]->time_base, oc->streams[map[si]]->time_base);
    pkt->stream_index = map[si];
    // The byte offset belonged to the input; -1 marks it as unknown.
    pkt->pos = -1;
    rc = av_.av_interleaved_write_frame(oc.get(), pkt.get());
    av_.av_packet_unref(pkt.get());
    if (rc < 0) return err(avText(rc));
  }
  if (int rc = av_.av_write_trailer(oc.get()); rc < 0) return err(avText(rc));
  // Moves what may still sit in the 64 KiB I/O buffer into outBuf before the string is taken.
  av_.avio_flush(outIO.get());
  if (outBuf.out.empty()) return err("the rewrite gave no bytes");
  return std::move(outBuf.out);
}

}  // namespace

bool fragmentedMP4(std::string_view b) {
  // Every top-level box must be whole: a cut-off file counts as unreadable.
  bool fragmented = false, sawFtyp = false;
  bool tiled = eachBox(b, [&](std::string_view type, std::string_view body) {
    if (type == "ftyp") sawFtyp = true;
    if (type == "moof") fragmented = true;
    if (type == "moov")
      (void)eachBox(body, [&](std::string_view t, std::string_view) {
        if (t == "mvex") fragmented = true;
        return true;
      });
    return true;
  });
  return sawFtyp && tiled && fragmented;
}

std::string plainMP4(std::string bytes) { return plainMP4(std::move(bytes), avLibrary); }

std::string plainMP4(std::string bytes, const std::function<Result<const AvLibrary*>()>& library) {
  if (!fragmentedMP4(bytes)) return bytes;
  // Loaded only now that a file needs it, so a plain video never maps FFmpeg.
  auto av = library();
  // A library that did not load and a rewrite that failed take the same path below. Remux only
  // reads `bytes`, so the original is still there to return.
  auto out = av ? Remux(**av).run(bytes) : Result<std::string>(av.error());
  if (!out) {
    log::info("[media] could not rewrite a fragmented MP4, keeping it as recorded: {}", out.message());
    return bytes;
  }
  return std::move(*out);
}

}  // namespace quillomar::media
