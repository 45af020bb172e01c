# Downloads and archives: libcurl for HTTP(S), libarchive for ZIP and tar
# reading, libcrypto for SHA-256 checks.
pkg_check_modules(CURL REQUIRED IMPORTED_TARGET libcurl)
pkg_check_modules(LIBARCHIVE REQUIRED IMPORTED_TARGET libarchive)
pkg_check_modules(LIBCRYPTO REQUIRED IMPORTED_TARGET libcrypto)
target_link_libraries(nabrisk_core PUBLIC PkgConfig::CURL PkgConfig::LIBARCHIVE PkgConfig::LIBCRYPTO)
