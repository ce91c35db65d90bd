#include "gguf_vocab.h"

#include "core/text/text_log.h"

namespace zelcor::test {

LogCapture::LogCapture() {
  set_text_log_sink(
      [](int level, const char* message, void* self) {
        static_cast<LogCapture*>(self)->lines_.emplace_back(level, message);
      },
      this);
}

LogCapture::~LogCapture() { set_text_log_sink(nullptr, nullptr); }

bool LogCapture::contains(int level, const std::string& text) const {
  for (const auto& [l, t] : lines_) {
    if (l == level && t == text) return true;
  }
  return false;
}

}  // namespace zelcor::test
