# Warnings and sanitizers shared by every target of the project.
option(QUORVEL_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
option(QUORVEL_WERROR "Treat warnings as errors" OFF)

add_compile_options(-Wall -Wextra)
if(QUORVEL_WERROR)
  # GCC 12 reports false maybe-uninitialized warnings inside libstdc++ (std::regex,
  # std::function) once optimisation and sanitizers are combined; they stay warnings.
  add_compile_options(-Werror -Wno-error=maybe-uninitialized)
endif()

if(QUORVEL_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

# The cached ggml libraries carry no run path of their own; an old-style RPATH on our
# binaries also serves the libraries they load (ggml -> ggml-cpu).
add_link_options(-Wl,--disable-new-dtags)
