# The page files: public/ laid out (pieces joined) and compressed with Brotli into a generated
# source of the shell.
pkg_check_modules(BROTLIENC REQUIRED IMPORTED_TARGET libbrotlienc)
add_executable(embed_page ${CMAKE_SOURCE_DIR}/tools/embed_page.cpp)
target_link_libraries(embed_page PRIVATE PkgConfig::BROTLIENC)

set(PAGE_FILES index.html style.css scriptures.js backend.js transcript.js thumbnail.js app.js favicon.ico)
# How each joined file is made; the pure modules of public/lib/ come first in transcript.js, the
# first script that uses them, and so are there for every script after it.
set(PAGE_JOINS index.html style.css scriptures.js backend.js transcript.js=lib+transcript thumbnail.js app.js favicon.ico)
# Every file under public/ feeds the page: a single file, or a folder of pieces (public/app/).
file(GLOB_RECURSE PAGE_INPUTS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/public/*)
set(PAGE_DIR ${CMAKE_BINARY_DIR}/page)
set(PAGE_FILES_SOURCE ${CMAKE_BINARY_DIR}/generated/page_files_embedded.cpp)
set(PAGE_OUTPUTS)
foreach(f ${PAGE_FILES})
  list(APPEND PAGE_OUTPUTS ${PAGE_DIR}/${f})
endforeach()
find_package(Python3 REQUIRED COMPONENTS Interpreter)
add_custom_command(
  OUTPUT ${PAGE_OUTPUTS}
  COMMAND Python3::Interpreter ${CMAKE_SOURCE_DIR}/tools/join_page.py ${PAGE_DIR} ${CMAKE_SOURCE_DIR}/public ${PAGE_JOINS}
  DEPENDS ${CMAKE_SOURCE_DIR}/tools/join_page.py ${PAGE_INPUTS}
  COMMENT "Laying out the page files"
  VERBATIM)
add_custom_command(
  OUTPUT ${PAGE_FILES_SOURCE}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/generated
  COMMAND embed_page ${PAGE_FILES_SOURCE} ${PAGE_DIR} ${PAGE_FILES}
  DEPENDS embed_page ${PAGE_OUTPUTS}
  COMMENT "Compressing the page files"
  VERBATIM)
target_sources(homilux_shell PRIVATE ${PAGE_FILES_SOURCE})
