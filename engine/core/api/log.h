#pragma once

#include <exception>

// The library's logging: every message goes to the callback installed by zelcor_log_set,
// to the standard error stream before any callback was set, or nowhere once it was set to NULL.
namespace zelcor {

// Formats into a 1,024-byte buffer (longer messages are cut at 1,023 bytes) and delivers it.
void log_printf(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));

// log_printf for a format that a helper was handed with its arguments; without arguments the
// format is delivered as it is, no conversion read from it.
template <typename... Args>
void log_handed_format(int level, const char* format, Args... args) {
  if constexpr (sizeof...(Args) == 0) {
    log_printf(level, "%s", format);
  } else {
    log_printf(level, format, args...);
  }
}

// Delivers an already formatted message to the callback only: nothing is written to the
// standard error stream when no callback is installed or logging was silenced.
void log_to_callback_only(int level, const char* message);

// Logs the exception that reached the C boundary of `function` at error level and returns
// the status it maps to: 7 for an out-of-memory exception, 8 for anything else.
int log_boundary_exception(const char* function, std::exception_ptr error);

}  // namespace zelcor
