// FFmpeg's functions that the MP4 rewrite calls, gathered in one table. Where
// FFmpeg is a set of shared libraries they are opened at the first rewrite
// rather than at start: they map a hundred libraries that nothing else needs.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "core/result.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
#include <libavutil/version.h>
}

// Each function with the library it lives in (0 avutil, 1 avcodec, 2 avformat).
#define QUILLOMAR_AV_FUNCTIONS(X)                                                                        \
  X(0, av_log_set_level) X(0, av_malloc) X(0, av_free) X(0, av_freep) X(0, av_strerror)                  \
  X(1, avcodec_parameters_copy) X(1, av_packet_alloc) X(1, av_packet_free) X(1, av_packet_unref)         \
  X(1, av_packet_rescale_ts)                                                                             \
  X(2, avio_alloc_context) X(2, avio_context_free) X(2, avio_flush) X(2, avformat_alloc_context)         \
  X(2, av_find_input_format) X(2, avformat_open_input) X(2, avformat_close_input)                        \
  X(2, avformat_alloc_output_context2) X(2, avformat_free_context) X(2, avformat_new_stream)             \
  X(2, avformat_write_header) X(2, av_read_frame) X(2, av_interleaved_write_frame) X(2, av_write_trailer)

namespace quillomar::media {

struct AvLibrary {
#define QUILLOMAR_AV_POINTER(lib, name) decltype(&::name) name = nullptr;
  QUILLOMAR_AV_FUNCTIONS(QUILLOMAR_AV_POINTER)
#undef QUILLOMAR_AV_POINTER
};

// The shared libraries of the FFmpeg these headers describe, by their
// versioned names: avutil, avcodec, avformat.
std::vector<std::string> avLibraryFiles();

// FFmpeg from the given library files, in the order above; the error names
// what could not be opened or found. A static build ignores the files.
Result<std::unique_ptr<AvLibrary>> loadAvLibrary(const std::vector<std::string>& files);

// The process's FFmpeg, loaded on the first call and kept; a failure is kept
// too, so a missing library is looked for once.
Result<const AvLibrary*> avLibrary();

}  // namespace quillomar::media
