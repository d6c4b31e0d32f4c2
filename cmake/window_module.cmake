# The Linux window: GTK and WebKitGTK are linked into a module,
# quillomar-window.so beside the program, that only the window child loads.
# The server process then maps none of the toolkit's libraries. Windows has
# its WebView2 window inside the program and needs no module.
if(NOT WIN32)
  pkg_check_modules(WEBKIT IMPORTED_TARGET webkit2gtk-4.1)
  if(WEBKIT_FOUND)
    add_library(quillomar_window_module MODULE
      src/window/native_gtk.cc src/window/native_common.cc src/window/look.cc)
    set_target_properties(quillomar_window_module PROPERTIES
      OUTPUT_NAME quillomar-window PREFIX ""
      LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}
      CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
    target_include_directories(quillomar_window_module PRIVATE ${CMAKE_SOURCE_DIR}/src)
    target_compile_definitions(quillomar_window_module PRIVATE
      QUILLOMAR_WINDOW_MODULE=1 QUILLOMAR_VERSION="${PROJECT_VERSION}")
    target_link_libraries(quillomar_window_module PRIVATE PkgConfig::WEBKIT)
    # Everything it calls must come from its own libraries, not from the program.
    if(NOT QUILLOMAR_SANITIZE AND NOT QUILLOMAR_FUZZ)
      target_link_options(quillomar_window_module PRIVATE -Wl,--no-undefined)
    endif()
    # Building the program builds its window.
    add_dependencies(quillomar quillomar_window_module)
    target_compile_definitions(quillomar_window PUBLIC QUILLOMAR_HAVE_WEBKIT=1)
  endif()
endif()
