#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

#include <spdlog/sinks/ostream_sink.h>

#include "core/log.h"
#include "core/log_capture.h"

namespace qlog = quorvel::core::log;

namespace {

class LogTest : public ::testing::Test {
 protected:
  void TearDown() override { qlog::set_filter(nullptr); }
  std::shared_ptr<qlog::CapturingSink> capture = std::make_shared<qlog::CapturingSink>();
};

TEST_F(LogTest, RecordsCarryTargetLevelAndExactText) {
  qlog::ScopedSink attached(capture);
  constexpr qlog::Logger audio{"quorvel_lib::managers::audio"};
  audio.info("Opened {} at {} Hz", "mic", 16000);
  qlog::warn("quorvel_lib::orvana::speech::soniox", "retry {}/{}", 1, 3);
  qlog::trace("quorvel_lib::x", "fine");
  const std::vector<qlog::CapturedRecord> expected = {
      {"quorvel_lib::managers::audio", qlog::Level::Info, "Opened mic at 16000 Hz"},
      {"quorvel_lib::orvana::speech::soniox", qlog::Level::Warn, "retry 1/3"},
      {"quorvel_lib::x", qlog::Level::Trace, "fine"},
  };
  EXPECT_EQ(capture->records(), expected);
  EXPECT_TRUE(capture->contains(qlog::Level::Warn, "retry 1/3"));
  EXPECT_FALSE(capture->contains(qlog::Level::Info, "retry 1/3"));
}

TEST_F(LogTest, FilterAndSinkLevelsSelectRecords) {
  qlog::ScopedSink attached(capture);
  qlog::set_filter([](std::string_view target, qlog::Level level) {
    return target.starts_with("quorvel_lib::managers") ? level >= qlog::Level::Debug : level >= qlog::Level::Warn;
  });
  qlog::debug("quorvel_lib::managers::model", "kept");
  qlog::info("quorvel_lib::shell", "dropped");
  qlog::error("quorvel_lib::shell", "kept too");
  EXPECT_EQ(capture->messages(qlog::Level::Debug), std::vector<std::string>{"kept"});
  EXPECT_EQ(capture->records().size(), 2u);

  qlog::set_max_verbosity(qlog::Level::Trace);
  capture->set_level(spdlog::level::err);
  qlog::warn("t", "below the sink level");
  EXPECT_EQ(capture->records().size(), 2u);
}

TEST_F(LogTest, RemovedSinkReceivesNothingAndSinksUseTargetAsName) {
  std::ostringstream out;
  auto text_sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(out);
  text_sink->set_pattern("[%n] %l %v");
  const qlog::SinkId id = qlog::add_sink(text_sink);
  {
    qlog::ScopedSink attached(capture);
    qlog::info("quorvel_lib::managers::history", "saved {}", 7);
  }
  qlog::remove_sink(id);
  qlog::info("quorvel_lib::managers::history", "after removal");
  EXPECT_EQ(out.str(), "[quorvel_lib::managers::history] info saved 7\n");
  EXPECT_EQ(capture->records().size(), 1u);
  EXPECT_FALSE(qlog::enabled("any", qlog::Level::Error));
}

TEST_F(LogTest, ConcurrentWritersLoseNoRecords) {
  qlog::ScopedSink attached(capture);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 200; ++i) qlog::info("quorvel_lib::t", "{} {}", t, i);
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(capture->records().size(), 1600u);
}

}  // namespace
