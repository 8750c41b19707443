# The pages of server/web, with their CSS and JS inlined, compiled into the server as byte
# arrays, so the installed binary needs no files beside it. Included by server/CMakeLists.txt.

add_executable(marovale_embed_pages ${CMAKE_CURRENT_LIST_DIR}/embed_pages.cpp)

# Every file a page may inline; a new file re-runs the configure step, a changed one the embedding.
file(GLOB_RECURSE MAROVALE_WEB_FILES CONFIGURE_DEPENDS
  ${CMAKE_CURRENT_LIST_DIR}/*.html ${CMAKE_CURRENT_LIST_DIR}/*.css ${CMAKE_CURRENT_LIST_DIR}/*.js)

set(MAROVALE_WEB_OUT ${CMAKE_CURRENT_BINARY_DIR}/web/embedded_pages.cpp)
add_custom_command(
  OUTPUT ${MAROVALE_WEB_OUT}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/web
  COMMAND marovale_embed_pages ${MAROVALE_WEB_OUT} ${CMAKE_CURRENT_LIST_DIR}
          account_page=account.html main_page=main.html
  DEPENDS marovale_embed_pages ${MAROVALE_WEB_FILES}
  COMMENT "Embedding the web pages"
  VERBATIM)

target_sources(marovale_server_lib PRIVATE ${MAROVALE_WEB_OUT})
