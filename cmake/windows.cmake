# The Windows build: the cross-built libraries (scripts/windows/deps.sh) linked
# statically, so Quillomar.exe needs only Windows' own DLLs.
if(NOT QUILLOMAR_WIN_PREFIX)
  message(FATAL_ERROR "QUILLOMAR_WIN_PREFIX must name the folder of the cross-built libraries")
endif()

set(ENV{PKG_CONFIG_LIBDIR} ${QUILLOMAR_WIN_PREFIX}/lib/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")
set(PKG_CONFIG_ARGN --static)
pkg_check_modules(DEPS REQUIRED IMPORTED_TARGET
  sqlite3 openssl libzip pugixml re2 icu-i18n icu-uc libqrencode libpng libturbojpeg fmt libavformat libavcodec libavutil
  zlib)
# Header-only libraries, copied into the prefix from Debian's packages.
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
target_include_directories(nlohmann_json::nlohmann_json INTERFACE ${QUILLOMAR_WIN_PREFIX}/include)

add_library(quillomar_win_system INTERFACE)
target_compile_definitions(quillomar_win_system INTERFACE
  _WIN32_WINNT=0x0A00 WINVER=0x0A00 UNICODE _UNICODE NOMINMAX
  # localtime_r and gmtime_r, as on POSIX systems
  _POSIX_THREAD_SAFE_FUNCTIONS=200112L
  CPPHTTPLIB_OPENSSL_SUPPORT CPPHTTPLIB_ZLIB_SUPPORT)
target_link_libraries(quillomar_win_system INTERFACE
  ws2_32 crypt32 bcrypt ole32 shell32 advapi32 user32 uuid)
# The C++ runtime and winpthread go into the program too.
target_link_options(quillomar_win_system INTERFACE -static -static-libgcc -static-libstdc++
  $<$<CONFIG:Release>:-s>)

# Icon (resource 1) from the page's own, version information and manifest.
set(QUILLOMAR_ICO ${CMAKE_BINARY_DIR}/quillomar.ico)
add_custom_command(
  OUTPUT ${QUILLOMAR_ICO}
  COMMAND ${CMAKE_COMMAND} -DSVG=${CMAKE_SOURCE_DIR}/web/icon.svg -DOUT=${QUILLOMAR_ICO}
          -DWORK=${CMAKE_BINARY_DIR} -P ${CMAKE_SOURCE_DIR}/cmake/windows/icon.cmake
  DEPENDS ${CMAKE_SOURCE_DIR}/web/icon.svg ${CMAKE_SOURCE_DIR}/cmake/windows/icon.cmake
  COMMENT "Making the program icon")
set(QUILLOMAR_VERSION_COMMAS "${PROJECT_VERSION_MAJOR},${PROJECT_VERSION_MINOR},${PROJECT_VERSION_PATCH},0")
set(QUILLOMAR_VERSION_QUAD "${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH}.0")
set(QUILLOMAR_MANIFEST ${CMAKE_BINARY_DIR}/quillomar.manifest)
configure_file(${CMAKE_SOURCE_DIR}/cmake/windows/quillomar.manifest ${QUILLOMAR_MANIFEST} @ONLY)
configure_file(${CMAKE_SOURCE_DIR}/cmake/windows/quillomar.rc.in ${CMAKE_BINARY_DIR}/quillomar.rc @ONLY)
set(QUILLOMAR_RC ${CMAKE_BINARY_DIR}/quillomar.rc)
set_source_files_properties(${QUILLOMAR_RC} PROPERTIES OBJECT_DEPENDS "${QUILLOMAR_ICO};${QUILLOMAR_MANIFEST}")
