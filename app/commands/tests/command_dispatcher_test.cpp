// The dispatcher over registered handlers: name matching, argument taking with the page-facing
// texts, sync and async running, reply shaping and the agreement of registrations with the
// catalogue.
#include "commands/command_dispatcher.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <map>
#include <memory>
#include <mutex>

#include "commands/all_commands.h"
#include "commands/reply_handle.h"
#include "core/channel.h"
#include "core/json.h"
#include "core/runtime.h"

namespace quorvel::commands {
namespace {

namespace json = core::json;
using core::CommandOutcome;
using core::Invocation;

// What the fake handlers saw.
struct Seen {
  std::mutex mutex;
  std::map<std::string, json::Json> args;
  void record(const Invocation& call) {
    std::lock_guard lock(mutex);
    args[call.command] = call.args.to_json();
  }
  std::optional<json::Json> of(const std::string& command) {
    std::lock_guard lock(mutex);
    auto it = args.find(command);
    if (it == args.end()) return std::nullopt;
    return it->second;
  }
};

json::Json echo(const Invocation& call) { return json::Json{{"command", call.command}, {"args", call.args.to_json()}}; }

core::Task<json::Json> echo_async(Invocation call, std::shared_ptr<Seen> seen) {
  seen->record(call);
  co_return echo(call);
}

// Every catalogue command registered with a handler that records and echoes its arguments.
void register_echoing(core::CommandRegistry& registry, const std::shared_ptr<Seen>& seen) {
  for (const CommandSpec& spec : command_catalogue()) {
    if (spec.runs == Runs::Async) {
      registry.add_async(std::string(spec.name), [seen](Invocation call) { return echo_async(std::move(call), seen); });
    } else {
      registry.add(std::string(spec.name), [seen](const Invocation& call) {
        seen->record(call);
        return echo(call);
      });
    }
  }
}

// A JSON value of the declared type, as a page would send it.
json::Json sample(const TypeNotation& type) {
  static const std::map<std::string, std::string> kEnumValues = {
      {"ShortcutActivation", "hold_or_toggle"}, {"VadBackend", "earshot"},      {"ChineseScript", "simplified"},
      {"ZelcorAcceleratorSetting", "cpu"},      {"OrtAcceleratorSetting", "cpu"}, {"LogLevel", "info"},
      {"ModelUnloadTimeout", "min2"},           {"SpeechProviderId", "groq_whisper"}, {"CleanupMode", "clear"},
      {"AccountPage", "pricing"},               {"LegalDocument", "terms"}};
  switch (type.kind) {
    case TypeNotation::Kind::Nullable:
      return sample(type.inner[0]);
    case TypeNotation::Kind::List:
      return json::Json::array({sample(type.inner[0]), sample(type.inner[0])});
    case TypeNotation::Kind::Named:
      return kEnumValues.at(type.name);
    case TypeNotation::Kind::Primitive:
      switch (type.primitive) {
        case Primitive::String:
          return "text";
        case Primitive::Bool:
          return true;
        case Primitive::I32:
        case Primitive::I64:
          return -3;
        case Primitive::F32:
        case Primitive::F64:
          return 0.5;
        default:
          return 7;
      }
    default:
      return nullptr;
  }
}

class DispatcherTest : public ::testing::Test {
 protected:
  // Dispatches and waits for the one reply; nullopt when the name is not recognised.
  std::optional<CommandOutcome> call(const CommandDispatcher& dispatcher, const std::string& name,
                                     const json::Json& args = json::Json::object(),
                                     std::optional<std::vector<std::uint8_t>> bytes = std::nullopt) {
    auto replies = std::make_shared<std::atomic<int>>(0);
    auto reply = std::make_shared<std::promise<CommandOutcome>>();
    auto answer = reply->get_future();
    Invocation invocation{name, json::parse(args.dump()), std::move(bytes), "main", app_};
    const bool known = dispatcher.dispatch(std::move(invocation), [reply, replies](CommandOutcome outcome) {
      if (replies->fetch_add(1) == 0) reply->set_value(std::move(outcome));
    });
    if (!known) {
      EXPECT_EQ(replies->load(), 0) << name;
      return std::nullopt;
    }
    CommandOutcome outcome = answer.get();
    EXPECT_EQ(replies->load(), 1) << name;
    return outcome;
  }

  std::string error_of(const CommandDispatcher& dispatcher, const std::string& name, const json::Json& args) {
    auto outcome = call(dispatcher, name, args);
    EXPECT_TRUE(outcome && !outcome->ok) << name;
    return outcome ? outcome->error : "";
  }

  void SetUp() override { register_echoing(echoing_, seen_); }

  core::AppHandle app_ = core::AppHandle::create();
  std::shared_ptr<Seen> seen_ = std::make_shared<Seen>();
  core::CommandRegistry echoing_;
};

TEST_F(DispatcherTest, EveryCatalogueCommandReachesItsHandlerWithItsArguments) {
  CommandDispatcher dispatcher(echoing_);
  EXPECT_TRUE(dispatcher.unregistered().empty());
  for (const CommandSpec& spec : command_catalogue()) {
    json::Json args = json::Json::object();
    for (const ArgumentSpec& a : spec.arguments) args[a.key] = sample(a.type);
    auto outcome = call(dispatcher, std::string(spec.name), args);
    ASSERT_TRUE(outcome) << spec.name;
    ASSERT_TRUE(outcome->ok) << spec.name << ": " << outcome->error;
    EXPECT_EQ(seen_->of(std::string(spec.name)), args) << spec.name;
    if (spec.result == ResultKind::None) {
      EXPECT_TRUE(outcome->value.is_null()) << spec.name;
    } else {
      EXPECT_EQ(outcome->value, (json::Json{{"command", spec.name}, {"args", args}})) << spec.name;
    }
  }
}

TEST_F(DispatcherTest, UnknownNamesAreNotRecognisedAndGetNoReply) {
  CommandDispatcher dispatcher(echoing_);
  for (const std::string& name :
       std::vector<std::string>{"Is_laptop", "is_laptop ", "is_lap", "abcdefgh", std::string(43, 'a'), ""}) {
    EXPECT_EQ(call(dispatcher, name), std::nullopt) << '"' << name << '"';
  }
  EXPECT_EQ(core::command_not_found_text("is_lap"), "Command is_lap not found");
}

TEST_F(DispatcherTest, ArgumentFailuresUseThePageTextsAndNeverRunTheHandler) {
  CommandDispatcher dispatcher(echoing_);
  const struct {
    std::string command;
    std::string args;
    std::string error;
  } cases[] = {
      {"reset_binding", "{}",
       "invalid args `id` for command `reset_binding`: command reset_binding missing required key id"},
      {"change_start_hidden_setting", R"({"enabled":"yes"})",
       "invalid args `enabled` for command `change_start_hidden_setting`: invalid type: string \"yes\", expected a "
       "boolean"},
      {"set_model_unload_timeout", R"({"timeout":"min_2"})",
       "invalid args `timeout` for command `set_model_unload_timeout`: unknown variant `min_2`, expected one of "
       "`never`, `immediately`, `min2`, `min5`, `min10`, `min15`, `hour1`, `sec15`"},
      {"change_hold_threshold_ms_setting", R"({"ms":-1})",
       "invalid args `ms` for command `change_hold_threshold_ms_setting`: invalid value: integer `-1`, expected u64"},
      {"update_custom_words", R"({"words":["a",3]})",
       "invalid args `words` for command `update_custom_words`: invalid type: integer `3`, expected a string"},
      {"change_binding", R"({"id":"transcribe"})",
       "invalid args `binding` for command `change_binding`: command change_binding missing required key binding"},
      // Async commands take their arguments in the task; the failure arrives the same way.
      {"set_selected_channel", R"({"channel":70000})",
       "invalid args `channel` for command `set_selected_channel`: invalid value: integer `70000`, expected u16"},
      {"download_model", R"({"modelId":null})",
       "invalid args `modelId` for command `download_model`: invalid type: null, expected a string"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_of(dispatcher, c.command, json::Json::parse(c.args)), c.error) << c.command;
    EXPECT_EQ(seen_->of(c.command), std::nullopt) << c.command << " ran its handler";
  }
}

TEST_F(DispatcherTest, BytesPayloadsAreRefusedForCommandsWithArguments) {
  CommandDispatcher dispatcher(echoing_);
  auto outcome = call(dispatcher, "reset_binding", json::Json(nullptr), std::vector<std::uint8_t>{1, 2});
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->error,
            "invalid args `id` for command `reset_binding`: command reset_binding expected a value for key id but the "
            "IPC call used a bytes payload");
  outcome = call(dispatcher, "is_recording", json::Json(nullptr), std::vector<std::uint8_t>{1});
  ASSERT_TRUE(outcome);
  EXPECT_TRUE(outcome->ok) << "a command without arguments takes nothing from the payload";
}

TEST_F(DispatcherTest, NullableArgumentsMayBeNullOrAbsentAndEnumsMayBeSingleKeyMaps) {
  CommandDispatcher dispatcher(echoing_);
  for (const char* args : {R"({"cursor":null,"limit":20})", R"({"limit":20})", "{}"}) {
    auto outcome = call(dispatcher, "get_history_entries", json::Json::parse(args));
    ASSERT_TRUE(outcome && outcome->ok) << args;
  }
  for (const char* args : {R"({"activation":{"hold_or_toggle":null}})", R"({"activation":"push_to_talk"})"}) {
    auto outcome = call(dispatcher, "change_shortcut_activation_setting", json::Json::parse(args));
    ASSERT_TRUE(outcome && outcome->ok) << args << ": " << (outcome ? outcome->error : "");
  }
  auto outcome = call(dispatcher, "set_log_level", json::Json{{"level", 4}});
  EXPECT_TRUE(outcome && outcome->ok) << "log levels are also given as numbers 1 to 5";
}

// Replies of two concurrent calls reach their own callers in completion order.
core::Task<json::Json> gated_download(Invocation call, std::shared_ptr<std::map<std::string, core::Receiver<int>>> gates) {
  const std::string model = call.args.find("modelId")->as_string();
  core::Receiver<int> gate = std::move(gates->at(model));
  std::optional<int> opened = co_await gate.recv();
  co_return json::Json{{"model", model}, {"gate", opened.value_or(-1)}};
}

TEST_F(DispatcherTest, AsyncCallsReturnAtOnceAndReplyToTheirOwnCallerInCompletionOrder) {
  auto [first_tx, first_rx] = core::unbounded_channel<int>();
  auto [second_tx, second_rx] = core::unbounded_channel<int>();
  auto gates = std::make_shared<std::map<std::string, core::Receiver<int>>>();
  gates->emplace("first", std::move(first_rx));
  gates->emplace("second", std::move(second_rx));
  core::CommandRegistry registry;
  registry.add_async("download_model", [gates](Invocation call) { return gated_download(std::move(call), gates); });
  CommandDispatcher dispatcher(registry);

  std::mutex mutex;
  std::vector<std::string> order;
  std::map<std::string, std::promise<void>> replied;
  std::future<void> first_replied = replied["first"].get_future();
  std::future<void> second_replied = replied["second"].get_future();
  auto dispatch = [&](const std::string& model) {
    return dispatcher.dispatch(Invocation{"download_model", json::parse(json::Json{{"modelId", model}}.dump()),
                                          std::nullopt, "main", app_},
                               [&, model](CommandOutcome outcome) {
                                 std::lock_guard lock(mutex);
                                 EXPECT_EQ(outcome.value["model"], model);
                                 order.push_back(model);
                                 replied.at(model).set_value();
                               });
  };
  // Both return before either handler can finish: their gates are still shut.
  ASSERT_TRUE(dispatch("first"));
  ASSERT_TRUE(dispatch("second"));
  {
    std::lock_guard lock(mutex);
    EXPECT_TRUE(order.empty());
  }
  second_tx.send(2);
  second_replied.wait();
  first_tx.send(1);
  first_replied.wait();
  std::lock_guard lock(mutex);
  EXPECT_EQ(order, (std::vector<std::string>{"second", "first"}));
}

TEST_F(DispatcherTest, NoneCommandsReplyNullWhateverTheHandlerReturns) {
  core::CommandRegistry registry;
  registry.add("toggle_dictation", [](const Invocation&) -> json::Json { return "started"; });
  registry.add("is_recording", [](const Invocation&) -> json::Json { throw core::CommandFailure("state missing"); });
  CommandDispatcher dispatcher(registry);
  auto outcome = call(dispatcher, "toggle_dictation");
  ASSERT_TRUE(outcome && outcome->ok);
  EXPECT_TRUE(outcome->value.is_null());
  outcome = call(dispatcher, "is_recording");
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->error, "state missing");
}

TEST_F(DispatcherTest, TheOverlayWindowCallsOnlyItsOwnCommands) {
  CommandDispatcher dispatcher(echoing_);
  const auto from = [&](const std::string& window, const std::string& command, json::Json args) {
    auto reply = std::make_shared<std::promise<CommandOutcome>>();
    auto answer = reply->get_future();
    EXPECT_TRUE(dispatcher.dispatch(Invocation{command, json::parse(args.dump()), std::nullopt, window, app_},
                                    [reply](CommandOutcome outcome) { reply->set_value(std::move(outcome)); }));
    return answer.get();
  };
  EXPECT_TRUE(from("recording_overlay", "get_app_settings", json::Json::object()).ok);
  EXPECT_TRUE(from("recording_overlay", "cancel_operation", json::Json::object()).ok);
  const CommandOutcome refused = from("recording_overlay", "change_external_script_path_setting", {{"path", "/tmp/x"}});
  EXPECT_EQ(refused.error, "Command change_external_script_path_setting not allowed by ACL");
  EXPECT_EQ(seen_->of("change_external_script_path_setting"), std::nullopt);
  EXPECT_EQ(from("settings", "get_app_settings", json::Json::object()).error, "Command get_app_settings not allowed by ACL");
  EXPECT_TRUE(from("main", "change_external_script_path_setting", {{"path", nullptr}}).ok);
}

TEST_F(DispatcherTest, CatalogueCommandsWithoutAHandlerSayTheyAreNotAvailable) {
  core::CommandRegistry registry;
  CommandDispatcher dispatcher(registry);
  EXPECT_EQ(dispatcher.unregistered().size(), 147u);
  auto outcome = call(dispatcher, "toggle_dictation");
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->error, "Command toggle_dictation is not available in this build");
}

TEST_F(DispatcherTest, RegistrationsOutsideTheCatalogueOrOfTheWrongKindAreRefused) {
  const auto sync_handler = [](const Invocation&) -> json::Json { return nullptr; };
  const auto async_handler = [](Invocation call) { return echo_async(std::move(call), std::make_shared<Seen>()); };
  const struct {
    std::function<void(core::CommandRegistry&)> add;
    std::string problem;
  } cases[] = {
      {[&](core::CommandRegistry& r) { r.add("get_history_entries_count", sync_handler); },
       "`get_history_entries_count` is registered but is not in the command catalogue"},
      {[&](core::CommandRegistry& r) { r.add("download_model", sync_handler); },
       "`download_model` is registered as sync but the catalogue runs it async"},
      {[&](core::CommandRegistry& r) { r.add_async("is_laptop", async_handler); },
       "`is_laptop` is registered as async but the catalogue runs it inline"},
  };
  for (const auto& c : cases) {
    core::CommandRegistry registry;
    c.add(registry);
    EXPECT_THAT(catalogue_mismatches(registry), ::testing::ElementsAre(c.problem));
    EXPECT_THROW(CommandDispatcher{registry}, std::logic_error);
  }
}

// The application's own registrations: nothing outside the catalogue, every kind right, and a
// handler for every row.
TEST(ProductionRegistrationsTest, AgreeWithTheCatalogue) {
  core::CommandRegistry registry;
  register_all_commands(registry);
  EXPECT_THAT(catalogue_mismatches(registry), ::testing::IsEmpty());
  CommandDispatcher dispatcher(registry);
  EXPECT_THAT(dispatcher.unregistered(), ::testing::IsEmpty());
  EXPECT_EQ(registry.names().size(), 147u);
}

TEST(ReplyHandleTest, AnswersOnceAndADroppedHandleAnswersWithAnError) {
  std::vector<CommandOutcome> replies;
  auto record = [&](CommandOutcome outcome) { replies.push_back(std::move(outcome)); };
  {
    ReplyHandle handle("download_model", record);
    handle.send(CommandOutcome::success(1));
    handle.send(CommandOutcome::success(2));
  }
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0].value, 1);
  replies.clear();
  {
    ReplyHandle dropped("download_model", record);
    ReplyHandle moved = std::move(dropped);
  }
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_FALSE(replies[0].ok);
  EXPECT_EQ(replies[0].error, "Command download_model ended without a reply");
}

}  // namespace
}  // namespace quorvel::commands
