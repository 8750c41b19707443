# Desktop pieces for the launcher: child processes (no GUI) and the window with its web view
# (GTK 3 + WebKitGTK 4.1). Kept out of marovale_platform so the server never links GTK.
if(MAROVALE_LAUNCHER)
  add_library(marovale_process STATIC
    ${CMAKE_CURRENT_LIST_DIR}/linux/clock.cpp
    ${CMAKE_CURRENT_LIST_DIR}/linux/process.cpp
  )
  target_include_directories(marovale_process PUBLIC ${PROJECT_SOURCE_DIR})

  pkg_check_modules(MAROVALE_WEBKIT REQUIRED IMPORTED_TARGET gtk+-3.0 webkit2gtk-4.1)
  add_library(marovale_desktop STATIC
    ${CMAKE_CURRENT_LIST_DIR}/linux/event_loop.cpp
    ${CMAKE_CURRENT_LIST_DIR}/linux/web_window.cpp
  )
  target_link_libraries(marovale_desktop PUBLIC marovale_process PRIVATE PkgConfig::MAROVALE_WEBKIT)
endif()
