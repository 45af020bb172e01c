# Self-update: libcurl fetches the manifest and package, libsodium checks
# their minisign signatures.
pkg_check_modules(CURL REQUIRED IMPORTED_TARGET libcurl)
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
target_link_libraries(nabrisk_core PUBLIC PkgConfig::CURL PkgConfig::SODIUM)

if(NABRISK_BUILD_TESTS)
  # A small program the tests update in place and restart.
  add_executable(nabrisk-update-probe platform/tests/programs/update_probe.cpp)
  target_link_libraries(nabrisk-update-probe PRIVATE nabrisk_core)
  cmake_language(DEFER CALL add_dependencies nabrisk_tests nabrisk-update-probe)
  cmake_language(DEFER CALL target_compile_definitions nabrisk_tests PRIVATE
    "NABRISK_UPDATE_PROBE_PATH=\"$<TARGET_FILE:nabrisk-update-probe>\"")
endif()
