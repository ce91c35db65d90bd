#include <gtest/gtest.h>

#include <future>
#include <string>

#include "core/command_registry.h"
#include "core/runtime.h"

using namespace quorvel::core;

namespace {

struct HistoryManager {
  std::uint32_t limit = 0;
};

class CommandRegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    registry.add("update_history_limit", [](const Invocation& call) -> json::Json {
      auto history = call.state<HistoryManager>("historyManager");
      history->limit = call.decode_arg("limit", json::read_u32);
      return nullptr;
    });
    registry.add("echo_label", [](const Invocation& call) -> json::Json {
      auto label = call.decode_optional_arg("label", json::read_string);
      return label ? json::Json(*label) : json::Json("none");
    });
    registry.add_async("slow_double", [](Invocation call) -> Task<json::Json> {
      std::uint64_t v = call.decode_arg("value", json::read_u64);
      co_await call.app.runtime().sleep(std::chrono::milliseconds(1));
      if (v == 0) throw CommandFailure("nothing to double");
      co_return v * 2;
    });
  }
  void TearDown() override { app.shutdown(); }

  CommandOutcome call(const std::string& name, const std::string& args) {
    std::promise<CommandOutcome> reply;
    auto result = reply.get_future();
    const bool found = registry.dispatch(Invocation{name, json::parse(args), std::nullopt, "main", app},
                                         [&](CommandOutcome o) { reply.set_value(std::move(o)); });
    if (!found) return CommandOutcome::failure(command_not_found_text(name));
    return result.get();
  }

  AppHandle app = AppHandle::create();
  CommandRegistry registry;
};

TEST_F(CommandRegistryTest, RepliesWithResultsAndErrorTexts) {
  EXPECT_EQ(call("update_history_limit", R"({"limit":5})").error,
            "state not managed for field `historyManager` on command `update_history_limit`; it must be registered "
            "with manage() before the command is used");
  app.manage(std::make_shared<HistoryManager>());
  struct Case {
    const char* name;
    const char* args;
    bool ok;
    std::string text;
  };
  const Case cases[] = {
      {"update_history_limit", R"({"limit":5})", true, "null"},
      {"update_history_limit", R"({})", false,
       "invalid args `limit` for command `update_history_limit`: command update_history_limit missing required key "
       "limit"},
      {"update_history_limit", R"({"limit":-1})", false,
       "invalid args `limit` for command `update_history_limit`: invalid value: integer `-1`, expected u32"},
      {"update_history_limit", R"({"limit":"5"})", false,
       "invalid args `limit` for command `update_history_limit`: invalid type: string \"5\", expected u32"},
      {"echo_label", R"({"label":null})", true, "\"none\""},
      {"echo_label", R"({"label":"main"})", true, "\"main\""},
      {"slow_double", R"({"value":21})", true, "42"},
      {"slow_double", R"({"value":0})", false, "nothing to double"},
      {"Update_history_limit", R"({})", false, "Command Update_history_limit not found"},
  };
  for (const auto& c : cases) {
    CommandOutcome o = call(c.name, c.args);
    EXPECT_EQ(o.ok, c.ok) << c.name << " " << c.args;
    EXPECT_EQ(o.ok ? o.value.dump() : o.error, c.text) << c.name << " " << c.args;
  }
  EXPECT_EQ(app.state<HistoryManager>()->limit, 5u);
}

TEST_F(CommandRegistryTest, NamesAreUniqueAndBytesPayloadsRefused) {
  EXPECT_FALSE(registry.add("echo_label", [](const Invocation&) -> json::Json { return 1; }));
  EXPECT_EQ(registry.names(), (std::vector<std::string>{"echo_label", "slow_double", "update_history_limit"}));
  std::optional<CommandOutcome> outcome;
  registry.dispatch(Invocation{"echo_label", json::Value(), std::vector<std::uint8_t>{1, 2}, "main", app},
                    [&](CommandOutcome o) { outcome = std::move(o); });
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->error,
            "invalid args `label` for command `echo_label`: command echo_label expected a value for key label but "
            "the IPC call used a bytes payload");
}

}  // namespace
