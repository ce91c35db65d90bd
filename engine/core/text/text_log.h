#pragma once

namespace zelcor {

// Engine log levels.
inline constexpr int kLogInfo = 1;
inline constexpr int kLogWarning = 2;
inline constexpr int kLogError = 3;
inline constexpr int kLogDebug = 4;

// Receiver of the text side's log lines; without one they go to standard error.
using TextLogSink = void (*)(int level, const char* message, void* user_data);
void set_text_log_sink(TextLogSink sink, void* user_data);

// Formats into 1,024 bytes (longer messages are cut) and delivers the line.
void text_log(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));

}  // namespace zelcor
