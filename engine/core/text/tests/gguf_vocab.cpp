#include "gguf_vocab.h"

#include "zelcor.h"

namespace zelcor::test {

LogCapture::LogCapture() {
  zelcor_log_set(
      [](int level, const char* message, void* self) {
        static_cast<LogCapture*>(self)->lines_.emplace_back(level, message);
      },
      this);
}

// Silences the library again: no later message may reach this capture.
LogCapture::~LogCapture() { zelcor_log_set(nullptr, nullptr); }

bool LogCapture::contains(int level, const std::string& text) const {
  for (const auto& [l, t] : lines_) {
    if (l == level && t == text) return true;
  }
  return false;
}

}  // namespace zelcor::test
