# FFmpeg serves only the rewrite of fragmented MP4 videos. Where it is a set of
# shared libraries the program opens them at the first rewrite (their
# versioned names come from these headers) instead of mapping them at start;
# a static build links them into the program.
pkg_check_modules(AV REQUIRED IMPORTED_TARGET libavformat libavcodec libavutil)
if(WIN32)
  set(QUILLOMAR_LINK_FFMPEG_DEFAULT ON)
else()
  set(QUILLOMAR_LINK_FFMPEG_DEFAULT OFF)
endif()
option(QUILLOMAR_LINK_FFMPEG "Link FFmpeg into the program instead of loading it at the first MP4 rewrite"
  ${QUILLOMAR_LINK_FFMPEG_DEFAULT})
if(QUILLOMAR_LINK_FFMPEG)
  target_link_libraries(quillomar_media PUBLIC PkgConfig::AV)
  target_compile_definitions(quillomar_media PUBLIC QUILLOMAR_FFMPEG_LINKED=1)
else()
  target_include_directories(quillomar_media SYSTEM PUBLIC ${AV_INCLUDE_DIRS})
endif()
