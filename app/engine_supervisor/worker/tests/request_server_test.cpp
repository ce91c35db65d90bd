// The worker's request handling and log format, in-process over the fake engine library.

#include <unistd.h>

#include <cstring>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "binding/extension_records.h"
#include "binding/tests/fake_zelcor.h"
#include "engine_supervisor/protocol/response_frame.h"
#include "engine_supervisor/worker/device_identity.h"
#include "engine_supervisor/worker/request_server.h"
#include "engine_supervisor/worker/worker_log.h"

namespace quorvel::engine_supervisor {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using core::log::Level;

// Serves `frames` to the end of the channel and returns the replies in order.
std::vector<Response> serve(std::vector<RequestFrame> frames, std::optional<std::string> init_error = std::nullopt) {
  int fds[2];
  EXPECT_EQ(::pipe(fds), 0);
  auto [sender, receiver] = core::unbounded_channel<RequestFrame>();
  for (auto& frame : frames) sender.send(std::move(frame));
  { auto closed = std::move(sender); }
  RequestServer server(fds[1], std::move(init_error));
  EXPECT_EQ(server.serve(receiver), 0);
  FdReader reader(fds[0]);
  std::vector<Response> replies;
  while (true) {
    auto frame = read_response_frame(reader);
    if (!std::holds_alternative<ResponseFrame>(frame)) break;
    replies.push_back(std::get<ResponseFrame>(std::move(frame)).response);
  }
  ::close(fds[0]);
  return replies;
}

RequestFrame frame(Request::Hello r) { return {Request{r}, {}}; }
RequestFrame frame(Request::Load r) { return {Request{std::move(r)}, {}}; }
RequestFrame frame(Request::Run r, std::size_t samples = 16) { return {Request{std::move(r)}, std::vector<float>(samples, 0.5f)}; }
RequestFrame frame(Request::StreamBegin r) { return {Request{std::move(r)}, {}}; }
RequestFrame frame(Request::Feed r, std::size_t samples = 16) { return {Request{r}, std::vector<float>(samples, 0.5f)}; }
RequestFrame frame(Request::Finalize r) { return {Request{r}, {}}; }
RequestFrame frame(Request::StreamReset r) { return {Request{r}, {}}; }

Request::Load load(DeviceSelector::Index index) { return {"/m.gguf", BackendPreference::Auto, DeviceSelector{index}}; }
Request::Load load() { return {"/m.gguf", BackendPreference::Auto, DeviceSelector{}}; }

std::string text_of(const Response& r) {
  if (const auto* e = std::get_if<Response::Error>(&r.value)) return e->message;
  return "<" + std::to_string(r.value.index()) + ">";
}

class RequestServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fake_zelcor::reset();
    fake().devices = {{"CPU", "x86", "CPU", std::nullopt, 1, 1, 0, true, 0},
                      {"NPU", "neural", "Accel", std::nullopt, 1, 1, 3, true, 0},
                      {"GPU", "", "Vulkan", "pci:1", 8, 8, 1, true, 0}};
  }
  fake_zelcor::Engine& fake() { return fake_zelcor::engine(); }
};

TEST_F(RequestServerTest, StateRulesAndDeviceChoice) {
  const auto replies = serve([] {
    std::vector<RequestFrame> f;
    f.push_back(frame(Request::Feed{}));
    f.push_back(frame(Request::Finalize{}));
    f.push_back(frame(Request::StreamReset{}));
    f.push_back(frame(Request::Run{}));
    f.push_back(frame(Request::StreamBegin{}));
    f.push_back(frame(load(DeviceSelector::Index{7})));
    f.push_back(frame(load(DeviceSelector::Index{1})));
    f.push_back(frame(load(DeviceSelector::Index{2})));
    f.push_back(frame(Request::StreamBegin{}));
    f.push_back(frame(Request::Hello{}));
    f.push_back(frame(Request::Feed{}, 0));
    f.push_back(frame(Request::Feed{}));
    f.push_back(frame(Request::Finalize{false}));
    return f;
  }());
  std::vector<std::string> texts;
  for (const auto& r : replies) texts.push_back(text_of(r));
  EXPECT_THAT(texts, ElementsAre("no active stream", "no active stream", "no active stream", "no model loaded",
                                 "no model loaded", "No compute device with index 7 (see --list-devices)",
                                 "Device index 1 (Accel) cannot host a model", "<1>", "<5>",
                                 "a stream is active; finalize or reset it first",
                                 "invalid argument: stream feed: invalid argument (status 1)", "<3>", "<4>"));
  EXPECT_NE(fake().load_params.device, nullptr);  // the GPU at index 2
  const auto& finalized = std::get<Response::Finalized>(replies.back().value);
  EXPECT_EQ(finalized.language, std::nullopt);
}

TEST_F(RequestServerTest, AFailedLoadLeavesNoModel) {
  std::vector<RequestFrame> f;
  f.push_back(frame(load()));
  f.push_back(frame(Request::Run{}));
  f.push_back(frame(Request::Load{"/x.gguf", BackendPreference::Auto, {}}));
  f.push_back(frame(Request::Run{}));
  fake().missing_path = "/x.gguf";
  auto replies = serve(std::move(f));
  ASSERT_EQ(replies.size(), 4u);
  EXPECT_TRUE(std::holds_alternative<Transcript>(replies[1].value));
  EXPECT_EQ(text_of(replies[2]), "Failed to load model: model file not found: load /x.gguf: file not found (status 3)");
  EXPECT_EQ(text_of(replies[3]), "no model loaded");
  EXPECT_EQ(fake().live_models, 0);

  fake_zelcor::reset();
  fake().load_status = 4;
  std::vector<RequestFrame> g;
  g.push_back(frame(load()));
  g.push_back(frame(Request::Run{}));
  replies = serve(std::move(g));
  EXPECT_EQ(text_of(replies[0]), "Failed to load model: model load failed: load /m.gguf: gguf load error (status 4)");
  EXPECT_EQ(text_of(replies[1]), "no model loaded");
  EXPECT_EQ(fake().live_models, 0);

  fake_zelcor::reset();
  fake().session_status = 7;
  std::vector<RequestFrame> h;
  h.push_back(frame(load()));
  replies = serve(std::move(h));
  EXPECT_EQ(text_of(replies[0]), "Failed to create session: out of memory: session init: out of memory (status 7)");
  EXPECT_EQ(fake().live_models, 0);
}

TEST_F(RequestServerTest, LoadedInfoDescribesTheDevice) {
  struct Case {
    std::optional<int> device;
    std::string text;
    bool on_gpu;
  };
  for (const auto& c : std::vector<Case>{{std::nullopt, "unknown", false}, {0, "x86", false}, {2, "GPU", true}}) {
    fake().model_device = c.device;
    std::vector<RequestFrame> f;
    f.push_back(frame(load()));
    const auto replies = serve(std::move(f));
    const auto& info = std::get<LoadedInfo>(replies.at(0).value);
    EXPECT_EQ(info.device, c.text);
    EXPECT_EQ(info.on_gpu, c.on_gpu);
    EXPECT_EQ(info.backend, "CPU");
    EXPECT_TRUE(info.supports_initial_prompt);
  }
}

TEST_F(RequestServerTest, HelloReportsTheInitErrorOrTheDevices) {
  std::vector<RequestFrame> f;
  f.push_back(frame(Request::Hello{true}));
  auto replies = serve(std::move(f), "Failed to initialize Zelcor backends: backend error: x (status 8)");
  EXPECT_EQ(text_of(replies.at(0)), "Failed to initialize Zelcor backends: backend error: x (status 8)");

  std::vector<RequestFrame> g;
  g.push_back(frame(Request::Hello{true}));
  g.push_back(frame(Request::Hello{false}));
  replies = serve(std::move(g));
  const auto& listed = std::get<Response::Hello>(replies.at(0).value);
  ASSERT_TRUE(listed.devices.has_value());
  ASSERT_EQ(listed.devices->size(), 3u);
  EXPECT_EQ((*listed.devices)[2].key, R"(["Vulkan","id","pci:1"])");
  EXPECT_EQ((*listed.devices)[1].device_type, DeviceKind::Accel);
  EXPECT_FALSE(std::get<Response::Hello>(replies.at(1).value).devices.has_value());
}

TEST_F(RequestServerTest, StreamOptionsReachTheEngine) {
  Request::StreamBegin begin;
  begin.stream.commit_policy = CommitPolicy::OnFinalize;
  begin.stream.stable_prefix_agreement_n = 5;
  begin.stream.family = VoxtralRealtimeStreamOptions{std::nullopt, 300};
  std::vector<RequestFrame> f;
  f.push_back(frame(load()));
  f.push_back(frame(begin));
  serve(std::move(f));
  EXPECT_EQ(fake().stream_params.commit_policy, 1);
  EXPECT_EQ(fake().stream_params.stable_prefix_agreement_n, 5);
  zelcor::VoxtralRealtimeStreamExt ext{};
  ASSERT_EQ(fake().stream_ext.size(), sizeof ext);
  std::memcpy(&ext, fake().stream_ext.data(), sizeof ext);
  EXPECT_EQ(ext.num_delay_tokens, -1);
  EXPECT_EQ(ext.min_decode_interval_ms, 300);
  EXPECT_FALSE(fake().stream_active);  // the closed channel reset the stream
}

TEST(DeviceIdentity, KeysAreCompactEscapedJson) {
  zelcor::EngineDevice device;
  device.kind = "Metal";
  device.name = "Apple \"M\"\\1\n\xC3\xA9";
  EXPECT_EQ(device_identity_json(device).key, "[\"Metal\",\"name\",\"Apple \\\"M\\\"\\\\1\\n\xC3\xA9\"]");
  device.device_id = "0x1";
  EXPECT_EQ(device_identity_json(device).key, R"(["Metal","id","0x1"])");
}

TEST(WorkerLog, LevelsFromTheEnvironment) {
  const std::vector<std::pair<const char*, std::optional<Level>>> cases{
      {"DEBUG", Level::Debug}, {"Trace", Level::Trace}, {"error", Level::Error}, {"wArN", Level::Warn},
      {" info", Level::Info},  {nullptr, Level::Info},  {"off", std::nullopt},   {"OFF", std::nullopt},
      {"verbose", Level::Info}, {"debug ", Level::Info}};
  for (const auto& [value, level] : cases) EXPECT_EQ(parse_worker_log_level(value), level) << (value ? value : "unset");
}

TEST(WorkerLog, MessagesSplitIntoLines) {
  EXPECT_THAT(split_log_lines("first\r\nsecond\n"), ElementsAre("first", "second"));
  EXPECT_THAT(split_log_lines("x\r"), ElementsAre("x\r"));
  EXPECT_THAT(split_log_lines(""), IsEmpty());
  EXPECT_THAT(split_log_lines("a\n\nb"), ElementsAre("a", "", "b"));
  EXPECT_THAT(split_log_lines("tab\there\n"), ElementsAre("tab\there"));
}

}  // namespace
}  // namespace quorvel::engine_supervisor
