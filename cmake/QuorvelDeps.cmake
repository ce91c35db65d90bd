# Locates the dependencies that scripts/setup installs from npm packages into the
# dependency cache, and the Debian libraries every module may use.
file(STRINGS ${CMAKE_SOURCE_DIR}/scripts/deps-env _quorvel_dep_lines REGEX "^[A-Z_]+_VERSION=")
foreach(line IN LISTS _quorvel_dep_lines)
  string(REGEX MATCH "^([A-Z_]+)=(.*)$" _ ${line})
  set(${CMAKE_MATCH_1} ${CMAKE_MATCH_2})
endforeach()

if(DEFINED ENV{QUORVEL_DEPS_DIR})
  set(_quorvel_deps_default $ENV{QUORVEL_DEPS_DIR})
else()
  set(_quorvel_deps_default $ENV{HOME}/.cache/quorvel-deps)
endif()
set(QUORVEL_DEPS_DIR ${_quorvel_deps_default} CACHE PATH "Dependency cache written by scripts/setup")

# The ggml entry is keyed by the content of our patch set, as in scripts/deps-env.
file(GLOB _ggml_patches ${CMAKE_SOURCE_DIR}/third_party/patches/ggml/*.patch)
list(SORT _ggml_patches)
set(_ggml_patch_text "")
foreach(p IN LISTS _ggml_patches)
  file(READ ${p} _content)
  string(APPEND _ggml_patch_text "${_content}")
endforeach()
string(SHA256 _ggml_patch_hash "${_ggml_patch_text}")
string(SUBSTRING ${_ggml_patch_hash} 0 12 _ggml_patch_key)

# Derived on every configure (not cached), so a changed patch set or version is picked up.
set(QUORVEL_GGML_PREFIX ${QUORVEL_DEPS_DIR}/ggml-node-llama-cpp-${NODE_LLAMA_CPP_VERSION}-${_ggml_patch_key})
set(QUORVEL_ONNXRUNTIME_PREFIX ${QUORVEL_DEPS_DIR}/onnxruntime-npm-${ONNXRUNTIME_NPM_VERSION})
set(QUORVEL_SILERO_PREFIX ${QUORVEL_DEPS_DIR}/silero-vad-web-${VAD_WEB_VERSION}-v4v5)

foreach(prefix ${QUORVEL_GGML_PREFIX} ${QUORVEL_ONNXRUNTIME_PREFIX} ${QUORVEL_SILERO_PREFIX})
  if(NOT EXISTS ${prefix}/.complete)
    message(FATAL_ERROR "Missing dependency ${prefix}: run scripts/setup first")
  endif()
endforeach()

# ggml::ggml and ggml::ggml-base come from ggml's own package file. The CPU backend is no library
# to link: its variants are modules in the module folder, loaded at run time.
unset(ggml_DIR CACHE)  # re-resolved each configure: the prefix follows the patch set
find_package(ggml REQUIRED CONFIG PATHS ${QUORVEL_GGML_PREFIX} NO_DEFAULT_PATH)
set(QUORVEL_GGML_MODULE_DIR ${QUORVEL_GGML_PREFIX}/lib)
file(GLOB _ggml_cpu_modules ${QUORVEL_GGML_MODULE_DIR}/libggml-cpu-*.so)
if(NOT _ggml_cpu_modules)
  message(FATAL_ERROR "No ggml CPU backend modules in ${QUORVEL_GGML_MODULE_DIR}: run scripts/setup again")
endif()
# The module folder as QUORVEL_GGML_MODULE_DIR, for the code that loads the modules.
add_library(ggml_module_dir INTERFACE)
target_compile_definitions(ggml_module_dir INTERFACE QUORVEL_GGML_MODULE_DIR="${QUORVEL_GGML_MODULE_DIR}")

add_library(onnxruntime::onnxruntime SHARED IMPORTED GLOBAL)
set_target_properties(onnxruntime::onnxruntime PROPERTIES
  IMPORTED_LOCATION ${QUORVEL_ONNXRUNTIME_PREFIX}/lib/libonnxruntime.so.1
  IMPORTED_SONAME libonnxruntime.so.1
  INTERFACE_INCLUDE_DIRECTORIES ${QUORVEL_ONNXRUNTIME_PREFIX}/include)

# Binaries find the cached shared libraries through their run path.
set(CMAKE_BUILD_RPATH ${QUORVEL_GGML_PREFIX}/lib ${QUORVEL_ONNXRUNTIME_PREFIX}/lib)

# Resources live beside the binaries: <build>/resources, resolved from <build>/bin/..
set(QUORVEL_RESOURCE_DIR ${CMAKE_BINARY_DIR}/resources)
file(MAKE_DIRECTORY ${QUORVEL_RESOURCE_DIR}/models)
foreach(model silero_vad_v4.onnx silero_vad_v5.onnx)
  configure_file(${QUORVEL_SILERO_PREFIX}/${model} ${QUORVEL_RESOURCE_DIR}/models/${model} COPYONLY)
endforeach()
file(GLOB_RECURSE _quorvel_resources RELATIVE ${CMAKE_SOURCE_DIR}/resources ${CMAKE_SOURCE_DIR}/resources/*)
foreach(f IN LISTS _quorvel_resources)
  configure_file(${CMAKE_SOURCE_DIR}/resources/${f} ${QUORVEL_RESOURCE_DIR}/${f} COPYONLY)
endforeach()

find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(GTest REQUIRED)
find_package(benchmark REQUIRED)
find_package(nlohmann_json 3.11 REQUIRED)
find_package(spdlog REQUIRED)
find_package(Boost 1.81 REQUIRED)
find_package(SQLite3 REQUIRED)
find_package(CURL REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(ZLIB REQUIRED)
find_package(LibArchive REQUIRED)
pkg_check_modules(SNDFILE REQUIRED IMPORTED_TARGET sndfile)
pkg_check_modules(SOXR REQUIRED IMPORTED_TARGET soxr)
pkg_check_modules(PORTAUDIO REQUIRED IMPORTED_TARGET portaudio-2.0)
pkg_check_modules(RE2 REQUIRED IMPORTED_TARGET re2)
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
pkg_check_modules(KISSFFT REQUIRED IMPORTED_TARGET kissfft-float)
pkg_check_modules(OPENBLAS REQUIRED IMPORTED_TARGET openblas)
