# Unicode character properties and case mapping for transcript cleaning.
pkg_check_modules(ICU REQUIRED IMPORTED_TARGET icu-uc)
target_link_libraries(nabrisk_core PUBLIC PkgConfig::ICU)
