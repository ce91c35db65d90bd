# Libraries of the model manager: the catalog (records, GGUF metadata, list order) and ICU (the
# upper-case form in display names).
pkg_check_modules(QUORVEL_MODEL_ICU REQUIRED IMPORTED_TARGET icu-uc)
target_link_libraries(quorvel_managers PUBLIC quorvel_catalog PkgConfig::QUORVEL_MODEL_ICU)
