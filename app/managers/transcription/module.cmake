# Libraries of the transcription manager: OpenCC (Chinese script), CLD2 (text language
# detection), ICU (Unicode properties and case mapping) and PCRE2 (filler and whitespace
# patterns), and the engine supervisor that owns the engine worker.
pkg_check_modules(QUORVEL_OPENCC REQUIRED IMPORTED_TARGET opencc)
pkg_check_modules(QUORVEL_ICU REQUIRED IMPORTED_TARGET icu-uc)
pkg_check_modules(QUORVEL_PCRE2 REQUIRED IMPORTED_TARGET libpcre2-8)
find_path(QUORVEL_CLD2_INCLUDE_DIR cld2/public/compact_lang_det.h REQUIRED)
find_library(QUORVEL_CLD2_LIBRARY NAMES cld2 REQUIRED)

target_include_directories(quorvel_managers PRIVATE ${QUORVEL_CLD2_INCLUDE_DIR})
target_link_libraries(quorvel_managers PUBLIC quorvel_catalog quorvel_engine_supervisor PkgConfig::QUORVEL_OPENCC
                                              PkgConfig::QUORVEL_ICU PkgConfig::QUORVEL_PCRE2 ${QUORVEL_CLD2_LIBRARY})
