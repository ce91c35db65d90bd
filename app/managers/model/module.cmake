# Libraries of the model manager: the catalog (records, GGUF metadata, list order), ICU (the
# upper-case form in display names) and the engine's registry of architectures.
pkg_check_modules(QUORVEL_MODEL_ICU REQUIRED IMPORTED_TARGET icu-uc)
target_link_libraries(quorvel_managers PUBLIC quorvel_catalog PkgConfig::QUORVEL_MODEL_ICU)
# Which architectures load is asked of the engine library through its binding.
target_link_libraries(quorvel_managers PUBLIC quorvel_zelcor_binding zelcor)
# The built-in downloads share the catalog's mirror setting (app/catalog/CMakeLists.txt).
target_compile_definitions(quorvel_managers PUBLIC QUORVEL_MODEL_MIRROR_BASE="${QUORVEL_CATALOG_MIRROR_BASE}")
# Downloads: the HTTP client, the download events, SHA-256 (OpenSSL) and archives (libarchive).
target_link_libraries(quorvel_managers PUBLIC quorvel_net quorvel_events OpenSSL::Crypto LibArchive::LibArchive)
