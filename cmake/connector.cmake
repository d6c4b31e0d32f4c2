# The WhatsApp connector and its npm packages, bundled into one script and
# compiled into the program: an update of the program file then brings a new
# WhatsApp library too. Node.js runs the bundler on the build host, so a
# cross-build needs it there, with connector/node_modules from scripts/setup.sh.
find_program(QUILLOMAR_NODE_PROGRAM NAMES node nodejs NO_CMAKE_FIND_ROOT_PATH)
if(NOT QUILLOMAR_NODE_PROGRAM)
  message(FATAL_ERROR "Node.js is needed to bundle the WhatsApp connector: run scripts/setup.sh")
endif()
set(CONNECTOR_BUNDLE ${CMAKE_BINARY_DIR}/connector/connector.bundle.mjs)
set(CONNECTOR_BUNDLE_CC ${CMAKE_BINARY_DIR}/connector/connector_bundle.cc)
add_custom_command(
  OUTPUT ${CONNECTOR_BUNDLE} ${CONNECTOR_BUNDLE_CC}
  COMMAND ${QUILLOMAR_NODE_PROGRAM} ${CMAKE_SOURCE_DIR}/connector/build.mjs ${CONNECTOR_BUNDLE} ${CONNECTOR_BUNDLE_CC}
  DEPENDS ${CMAKE_SOURCE_DIR}/connector/build.mjs ${CMAKE_SOURCE_DIR}/connector/connector.mjs
          ${CMAKE_SOURCE_DIR}/connector/package-lock.json
  COMMENT "Bundling the WhatsApp connector"
  VERBATIM)
target_sources(quillomar_whatsapp PRIVATE ${CONNECTOR_BUNDLE_CC})
