# The page files: public/ compressed with Brotli into a generated source of the shell.
pkg_check_modules(BROTLIENC REQUIRED IMPORTED_TARGET libbrotlienc)
add_executable(embed_page ${CMAKE_SOURCE_DIR}/tools/embed_page.cpp)
target_link_libraries(embed_page PRIVATE PkgConfig::BROTLIENC)

set(PAGE_FILES index.html style.css scriptures.js backend.js transcript.js thumbnail.js app.js favicon.ico)
set(PAGE_INPUTS)
foreach(f ${PAGE_FILES})
  list(APPEND PAGE_INPUTS ${CMAKE_SOURCE_DIR}/public/${f})
endforeach()
set(PAGE_FILES_SOURCE ${CMAKE_BINARY_DIR}/generated/page_files_embedded.cpp)
add_custom_command(
  OUTPUT ${PAGE_FILES_SOURCE}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/generated
  COMMAND embed_page ${PAGE_FILES_SOURCE} ${CMAKE_SOURCE_DIR}/public ${PAGE_FILES}
  DEPENDS embed_page ${PAGE_INPUTS}
  COMMENT "Compressing the page files"
  VERBATIM)
target_sources(homilux_shell PRIVATE ${PAGE_FILES_SOURCE})
