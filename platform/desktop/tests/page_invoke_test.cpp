#include "core/json_value.h"
#include "core/runtime.h"
#include "desktop/page_invoke.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <future>

#include "core/log_capture.h"

namespace quorvel::desktop {
namespace {

using nlohmann::json;

class PageInvokeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    commands.add("echo", [](const core::Invocation& call) -> core::json::Json {
      return {{"word", call.decode_arg("word", core::json::read_string)}, {"window", call.window}};
    });
    commands.add("fail", [](const core::Invocation&) -> core::json::Json { throw core::CommandFailure("no luck"); });
    commands.add_async("later", [](core::Invocation call) -> core::Task<core::json::Json> {
      co_return core::json::Json(call.command);
    });
  }
  void TearDown() override { app.shutdown(); }

  // The replies to `text` sent from window "main"; waits for one when `expect_reply`.
  std::vector<json> send(const std::string& text, bool expect_reply = true) {
    auto replies = std::make_shared<std::vector<json>>();
    auto done = std::make_shared<std::promise<void>>();
    route_page_invoke(commands, app, "main", text, [replies, done](std::string reply) {
      replies->push_back(json::parse(reply));
      done->set_value();
    });
    if (expect_reply) done->get_future().get();
    return *replies;
  }

  core::AppHandle app = core::AppHandle::create();
  core::CommandRegistry commands;
};

TEST_F(PageInvokeTest, InvokesAreAnsweredOnceWithTheirOutcome) {
  struct Case {
    std::string message;
    json reply;
  };
  const Case cases[] = {
      {R"({"kind":"invoke","id":1,"cmd":"echo","args":{"word":"hi"}})",
       {{"kind", "reply"}, {"id", 1}, {"ok", true}, {"value", {{"word", "hi"}, {"window", "main"}}}}},
      {R"({"kind":"invoke","id":2,"cmd":"fail","args":{}})",
       {{"kind", "reply"}, {"id", 2}, {"ok", false}, {"error", "no luck"}}},
      {R"({"kind":"invoke","id":3,"cmd":"nope"})",
       {{"kind", "reply"}, {"id", 3}, {"ok", false}, {"error", "Command nope not found"}}},
      {R"({"kind":"invoke","id":4,"cmd":"echo","args":{}})",
       {{"kind", "reply"},
        {"id", 4},
        {"ok", false},
        {"error", "invalid args `word` for command `echo`: command echo missing required key word"}}},
      {R"({"kind":"invoke","id":5,"cmd":"echo","args":{"word":3}})",
       {{"kind", "reply"},
        {"id", 5},
        {"ok", false},
        {"error", "invalid args `word` for command `echo`: invalid type: integer `3`, expected a string"}}},
      {R"({"kind":"invoke","id":6,"cmd":"later"})", {{"kind", "reply"}, {"id", 6}, {"ok", true}, {"value", "later"}}},
      {R"({"kind":"invoke","id":7,"cmd":["echo"]})",
       {{"kind", "reply"}, {"id", 7}, {"ok", false}, {"error", "invalid invoke: `cmd` must be a string"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(send(c.message), std::vector<json>{c.reply});
  }
}

TEST_F(PageInvokeTest, MessagesWithoutAnIdOrNotInvokesAreDroppedAndLogged) {
  auto capture = std::make_shared<core::log::CapturingSink>();
  core::log::ScopedSink attached(capture);
  const std::string dropped[] = {
      "not json",
      R"({"kind":"event","id":1})",
      R"({"cmd":"echo","id":1})",
      R"({"kind":"invoke","cmd":"echo"})",
      R"({"kind":"invoke","id":-1,"cmd":"echo"})",
      R"({"kind":"invoke","id":"1","cmd":"echo"})",
  };
  for (const auto& message : dropped) {
    SCOPED_TRACE(message);
    EXPECT_TRUE(send(message, false).empty());
  }
  EXPECT_EQ(capture->messages(core::log::Level::Warn).size(), std::size(dropped));
}

}  // namespace
}  // namespace quorvel::desktop
