# The application window: GTK 3 + WebKitGTK shell, the loopback asset
# server (libsoup 3) and the page files compiled in brotli-compressed.
pkg_check_modules(GTK3 REQUIRED IMPORTED_TARGET gtk+-3.0)
pkg_check_modules(WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1)
pkg_check_modules(SOUP REQUIRED IMPORTED_TARGET libsoup-3.0)
pkg_check_modules(BROTLIENC REQUIRED IMPORTED_TARGET libbrotlienc)
pkg_check_modules(BROTLIDEC REQUIRED IMPORTED_TARGET libbrotlidec)

# Page asset table: every file of the built page (frontend/dist, made by
# `npm run build`, which scripts/build.sh runs first).
set(NABRISK_PAGE_DIST ${CMAKE_SOURCE_DIR}/frontend/dist)
if(NOT EXISTS ${NABRISK_PAGE_DIST}/index.html)
  message(FATAL_ERROR "The page is not built: run `npm run build` in frontend/ (scripts/build.sh does).")
endif()
file(GLOB_RECURSE NABRISK_PAGE_FILES CONFIGURE_DEPENDS ${NABRISK_PAGE_DIST}/*)
add_executable(embed_page platform/gtk/tools/embed_page.cpp)
target_link_libraries(embed_page PRIVATE PkgConfig::BROTLIENC)
set(NABRISK_PAGE_TABLE ${CMAKE_BINARY_DIR}/generated/page_asset_table.cpp)
add_custom_command(
  OUTPUT ${NABRISK_PAGE_TABLE}
  COMMAND embed_page ${NABRISK_PAGE_DIST} ${NABRISK_PAGE_TABLE}
  DEPENDS embed_page ${NABRISK_PAGE_FILES}
  COMMENT "Compressing the page files into the program")
add_library(nabrisk_page_assets STATIC platform/gtk/page_assets.cpp ${NABRISK_PAGE_TABLE})
target_include_directories(nabrisk_page_assets PUBLIC ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR}/generated)
target_link_libraries(nabrisk_page_assets PUBLIC PkgConfig::BROTLIDEC)

# The shell: everything in platform/gtk/ except the program's entry.
file(GLOB NABRISK_WINDOW_SOURCES CONFIGURE_DEPENDS platform/gtk/*.cpp)
list(REMOVE_ITEM NABRISK_WINDOW_SOURCES ${CMAKE_SOURCE_DIR}/platform/gtk/main.cpp
  ${CMAKE_SOURCE_DIR}/platform/gtk/page_assets.cpp)
add_library(nabrisk_window STATIC ${NABRISK_WINDOW_SOURCES})
target_link_libraries(nabrisk_window PUBLIC nabrisk_core nabrisk_page_assets
  PkgConfig::GTK3 PkgConfig::WEBKIT PkgConfig::SOUP)

add_executable(nabrisk platform/gtk/main.cpp)
target_link_libraries(nabrisk PRIVATE nabrisk_window)
set_target_properties(nabrisk PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})

if(NABRISK_BUILD_TESTS)
  enable_testing()
  find_package(GTest REQUIRED)
  include(GoogleTest)
  # Runs the real window with a page script that drives it (window tests
  # and the memory bench).
  pkg_check_modules(XTST REQUIRED IMPORTED_TARGET xtst x11)
  add_executable(nabrisk_window_harness platform/gtk/tests/harness/window_harness.cpp)
  target_link_libraries(nabrisk_window_harness PRIVATE nabrisk_window PkgConfig::XTST)

  file(GLOB NABRISK_WINDOW_TEST_SOURCES CONFIGURE_DEPENDS platform/gtk/tests/*.cpp)
  add_executable(nabrisk_window_tests ${NABRISK_WINDOW_TEST_SOURCES} tests/support.cpp)
  target_link_libraries(nabrisk_window_tests PRIVATE nabrisk_window GTest::gtest GTest::gtest_main)
  target_compile_definitions(nabrisk_window_tests PRIVATE
    NABRISK_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    NABRISK_INVOKE_PATH="${CMAKE_BINARY_DIR}/nabrisk-invoke"
    NABRISK_APP_PATH="$<TARGET_FILE:nabrisk>"
    NABRISK_HARNESS_PATH="$<TARGET_FILE:nabrisk_window_harness>")
  add_dependencies(nabrisk_window_tests nabrisk nabrisk_window_harness)
  gtest_discover_tests(nabrisk_window_tests DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 600 RUN_SERIAL TRUE)
endif()
