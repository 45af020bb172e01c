# Crash recording: symbolised backtraces come from the modules' debug
# information through elfutils' libdw.
pkg_check_modules(LIBDW REQUIRED IMPORTED_TARGET libdw)
target_link_libraries(nabrisk_core PUBLIC PkgConfig::LIBDW)

if(NABRISK_BUILD_TESTS)
  # A small program that crashes on request, run by the crash tests as a
  # child process (found beside the test binary).
  add_executable(nabrisk-crash-child shell/tests/programs/crash_child.cpp)
  target_link_libraries(nabrisk-crash-child PRIVATE nabrisk_core)
  cmake_language(DEFER CALL add_dependencies nabrisk_tests nabrisk-crash-child)
endif()
