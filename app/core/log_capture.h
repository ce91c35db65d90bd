#pragma once

// A sink that keeps every record it receives, for tests that assert exact log texts.
//
//   auto capture = std::make_shared<quorvel::core::log::CapturingSink>();
//   quorvel::core::log::ScopedSink attached(capture);
//   run_something();
//   EXPECT_TRUE(capture->contains(quorvel::core::log::Level::Warn, "Transcription coordinator channel closed"));

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <spdlog/sinks/base_sink.h>

#include "core/log.h"

namespace quorvel::core::log {

struct CapturedRecord {
  std::string target;
  Level level;
  std::string message;
  bool operator==(const CapturedRecord&) const = default;
};

class CapturingSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  std::vector<CapturedRecord> records() const;
  // Messages of the records at this level, in order.
  std::vector<std::string> messages(Level level) const;
  bool contains(Level level, std::string_view message) const;
  void clear();

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override;
  void flush_() override {}

 private:
  mutable std::mutex records_mutex_;
  std::vector<CapturedRecord> records_;
};

}  // namespace quorvel::core::log
