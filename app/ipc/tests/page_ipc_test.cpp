#include "core/events.h"
#include "ipc/page_ipc.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "desktop/in_memory_desktop.h"
#include "ipc/shell_plugins.h"
#include "quorvel/version.h"

namespace quorvel::ipc {
namespace {

using core::json::Json;
using desktop::InMemoryDesktop;
using desktop::InMemoryWindow;

constexpr const char* kMain = "main";
constexpr const char* kOverlay = "recording_overlay";

// Two in-memory webviews wired to one PageIpc, with scripted plugin services.
class PageIpcTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* label : {kMain, kOverlay}) {
      desktop::WindowOptions options;
      options.label = label;
      ASSERT_TRUE(desktop_.create_window(options));
    }
    core::CommandRegistry registrations;
    registrations.add("get_app_settings", [](const core::Invocation& call) -> Json {
      return {{"theme", "dark"}, {"caller", call.window}};
    });
    auto plugins = std::make_shared<core::CommandRegistry>();
    register_shell_plugins(*plugins, {
        .locale = [] { return std::optional<std::string>("zh_TW"); },
        .open_url = [this](const std::string& url) { opened_.push_back(url); },
        .ask = [this](const DialogQuestion& question, std::function<void(bool)> answered) {
          if (question.message == "unshowable") throw std::runtime_error("no display");
          std::lock_guard lock(mutex_);
          questions_.push_back(question);
          open_questions_.push_back(std::move(answered));
          changed_.notify_all();
        },
        .restart = [] { throw std::runtime_error("exec failed"); },
        .accessibility_usable = [] { return true; },
        .microphone_openable = [] { return false; },
    });
    ipc_ = std::make_unique<PageIpc>(PageIpcOptions{
        .app = app_,
        .dispatcher = std::make_shared<commands::CommandDispatcher>(registrations),
        .plugins = plugins,
        .access = &context::AccessTable::application(),
        .local_origins = {"quorvel://localhost"},
        .post = [this](const std::string& window, std::string text) {
          desktop_.in_memory_window(window)->post_to_page(text);
          std::lock_guard lock(mutex_);
          changed_.notify_all();
        },
    });
    desktop_.set_page_message_handler([this](desktop::Window& w, const std::string& text, const std::string& origin) {
      ipc_->receive(w.label(), origin, text);
    });
  }

  std::vector<Json> posted(const char* window) {
    app_.events().flush();
    std::vector<Json> texts;
    for (const std::string& text : desktop_.in_memory_window(window)->posted_texts()) {
      texts.push_back(Json::parse(text));
    }
    return texts;
  }

  void send(const char* window, const Json& message, const std::string& origin = "quorvel://localhost") {
    ASSERT_TRUE(desktop_.raise_page_message(window, message.dump(), origin));
  }

  // Invokes and returns the one reply the page received for it (an asynchronous command's once
  // it has come).
  Json call(const char* window, const std::string& command, Json args = Json::object(),
            const std::string& origin = "quorvel://localhost") {
    std::uint64_t id = next_id_++;
    send(window, {{"kind", "invoke"}, {"id", id}, {"cmd", command}, {"args", std::move(args)}}, origin);
    Json found = reply_to(window, id);
    int replies = 0;
    for (const Json& text : posted(window)) {
      if (text["kind"] == "reply" && text["id"] == id) ++replies;
    }
    EXPECT_EQ(replies, 1) << command;
    return found;
  }

  std::uint64_t invoke(const char* window, const std::string& command, Json args) {
    std::uint64_t id = next_id_++;
    send(window, {{"kind", "invoke"}, {"id", id}, {"cmd", command}, {"args", std::move(args)}});
    return id;
  }

  // The answer callback of the next question the page asks, once it is asked.
  std::function<void(bool)> next_open_question() {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, std::chrono::seconds(30), [&] { return !open_questions_.empty(); })) return {};
    auto answered = std::move(open_questions_.front());
    open_questions_.erase(open_questions_.begin());
    return answered;
  }

  // The reply to the invocation `id`, once it arrives from the runtime.
  Json reply_to(const char* window, std::uint64_t id) {
    auto find = [&]() -> std::optional<Json> {
      for (const std::string& text : desktop_.in_memory_window(window)->posted_texts()) {
        Json parsed = Json::parse(text);
        if (parsed["kind"] == "reply" && parsed["id"] == id) return parsed;
      }
      return std::nullopt;
    };
    std::unique_lock lock(mutex_);
    std::optional<Json> found;
    changed_.wait_for(lock, std::chrono::seconds(30), [&] { return (found = find()).has_value(); });
    EXPECT_TRUE(found) << "no reply to " << id;
    return found.value_or(Json());
  }

  core::AppHandle app_ = core::AppHandle::create();
  InMemoryDesktop desktop_;
  std::unique_ptr<PageIpc> ipc_;
  std::vector<std::string> opened_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<DialogQuestion> questions_;
  std::vector<std::function<void(bool)>> open_questions_;
  std::uint64_t next_id_ = 1;
};

Json ok(Json value) { return {{"ok", true}, {"value", std::move(value)}}; }
Json refused(const std::string& error) { return {{"ok", false}, {"error", error}}; }

TEST_F(PageIpcTest, EveryCallIsDecidedByItsWindowAndOrigin) {
  struct Case {
    const char* window;
    std::string command;
    Json args;
    std::string origin;
    Json expected;
  };
  const std::string local = "quorvel://localhost";
  const std::vector<Case> cases = {
      {kMain, "get_app_settings", Json::object(), local, ok({{"theme", "dark"}, {"caller", "main"}})},
      {kOverlay, "get_app_settings", Json::object(), local, ok({{"theme", "dark"}, {"caller", kOverlay}})},
      {kOverlay, "change_theme_setting", {{"theme", "dark"}}, local,
       refused("Command change_theme_setting not allowed by ACL")},
      {kMain, "change_theme_setting", {{"theme", "dark"}}, local,
       refused("Command change_theme_setting is not available in this build")},
      {kMain, "nope", Json::object(), local, refused("Command nope not found")},
      // Pages that are not the application's own are refused everything.
      {kMain, "get_app_settings", Json::object(), "https://evil.example", refused("Command get_app_settings not allowed by ACL")},
      {kMain, "plugin:app|version", Json::object(), "http://127.0.0.1:1420", refused("Command plugin:app|version not allowed by ACL")},
      {kMain, "plugin:app|version", Json::object(), "", refused("Command plugin:app|version not allowed by ACL")},
      {kMain, "plugin:app|version", Json::object(), local, ok(kVersion)},
      {kOverlay, "plugin:app|name", Json::object(), local, ok("Quorvel")},
      {kOverlay, "plugin:os|locale", Json::object(), local, ok("zh-TW")},
      {kOverlay, "plugin:autostart|enable", Json::object(), local, refused("Command plugin:autostart|enable not allowed by ACL")},
      {kMain, "plugin:autostart|enable", Json::object(), local, refused("Command plugin:autostart|enable not found")},
      {kMain, "plugin:window|show", Json::object(), local, refused("Command plugin:window|show not allowed by ACL")},
      {kOverlay, "plugin:window|set_size", Json::object(), local, refused("Command plugin:window|set_size not allowed by ACL")},
      {kMain, "plugin:clipboard-manager|read_text", Json::object(), local,
       refused("Command plugin:clipboard-manager|read_text not allowed by ACL")},
      {kMain, "plugin:opener|open_path", {{"path", "/etc"}}, local, refused("Command plugin:opener|open_path not allowed by ACL")},
      {kMain, "plugin:opener|open_url", {{"url", "https://quorvel.app/download"}}, local, ok(nullptr)},
      {kMain, "plugin:opener|open_url", {{"url", "mailto:help@quorvel.app"}}, local, ok(nullptr)},
      {kMain, "plugin:opener|open_url", {{"url", "file:///etc/passwd"}}, local,
       refused("Not allowed to open url file:///etc/passwd")},
      {kMain, "plugin:opener|open_url", Json::object(), local,
       refused("invalid args `url` for command `plugin:opener|open_url`: command plugin:opener|open_url missing required key url")},
      {kMain, "plugin:macos-permissions|check_accessibility_permission", Json::object(), local, ok(true)},
      {kOverlay, "plugin:macos-permissions|request_microphone_permission", Json::object(), local, ok(false)},
      {kMain, "plugin:process|restart", Json::object(), local, refused("restart failed: exec failed")},
      {kMain, "plugin:fs|read_file", {{"path", "/etc/passwd"}}, local, refused("Command plugin:fs|read_file not allowed by ACL")},
  };
  for (const Case& c : cases) {
    Json reply = call(c.window, c.command, c.args, c.origin);
    Json outcome = {{"ok", reply["ok"]}};
    outcome[reply["ok"] == true ? "value" : "error"] = reply[reply["ok"] == true ? "value" : "error"];
    EXPECT_EQ(outcome, c.expected) << c.window << " " << c.command << " from " << c.origin;
  }
  EXPECT_EQ(opened_, (std::vector<std::string>{"https://quorvel.app/download", "mailto:help@quorvel.app"}));
}

TEST_F(PageIpcTest, TheDialogGetsTheQuestionAndAnswersWithTheUsersChoice) {
  const Json delete_it = {{"message", "Delete it?"}, {"title", "Quorvel"}, {"kind", "warning"}, {"okLabel", "Delete"},
                          {"cancelLabel", "Keep"}};
  // One question waits for its answer while another is asked and answered.
  std::uint64_t first = invoke(kMain, "plugin:dialog|ask", delete_it);
  auto answer_first = next_open_question();
  ASSERT_TRUE(answer_first);
  std::uint64_t second = invoke(kOverlay, "plugin:dialog|ask", {{"message", "Sure?"}, {"buttons", {{"ok", "Go"}}}});
  auto answer_second = next_open_question();
  ASSERT_TRUE(answer_second);
  answer_second(false);
  EXPECT_EQ(reply_to(kOverlay, second), (Json{{"kind", "reply"}, {"id", second}, {"ok", true}, {"value", false}}));
  answer_first(true);
  EXPECT_EQ(reply_to(kMain, first), (Json{{"kind", "reply"}, {"id", first}, {"ok", true}, {"value", true}}));

  std::lock_guard lock(mutex_);
  ASSERT_EQ(questions_.size(), 2u);
  EXPECT_EQ(questions_[0].window, kMain);
  EXPECT_EQ(questions_[0].message, "Delete it?");
  EXPECT_EQ(questions_[0].title, "Quorvel");
  EXPECT_EQ(questions_[0].kind, "warning");
  EXPECT_EQ(questions_[0].ok_label, "Delete");
  EXPECT_EQ(questions_[0].cancel_label, "Keep");
  EXPECT_EQ(questions_[1].window, kOverlay);
  EXPECT_EQ(questions_[1].title, "");
  EXPECT_EQ(questions_[1].kind, "info");
  EXPECT_EQ(questions_[1].ok_label, "Go");
  EXPECT_EQ(questions_[1].cancel_label, "No");
}

TEST_F(PageIpcTest, AQuestionThatCannotBeShownOrIsNeverAnsweredFailsThePagesCall) {
  std::uint64_t unshowable = invoke(kMain, "plugin:dialog|ask", {{"message", "unshowable"}});
  EXPECT_EQ(reply_to(kMain, unshowable)["error"], "cannot ask: no display");
  std::uint64_t dropped = invoke(kMain, "plugin:dialog|ask", {{"message", "Delete it?"}});
  ASSERT_TRUE(next_open_question()) << "the page did not ask";  // dropped unanswered
  EXPECT_EQ(reply_to(kMain, dropped)["error"], "the dialog closed without an answer");
  std::uint64_t no_message = invoke(kMain, "plugin:dialog|ask", {{"title", "Quorvel"}});
  EXPECT_EQ(reply_to(kMain, no_message)["error"],
            "invalid args `message` for command `plugin:dialog|ask`: command plugin:dialog|ask missing required key message");
}

TEST_F(PageIpcTest, MalformedTextsAreDroppedOrAnsweredWithAnError) {
  ASSERT_TRUE(desktop_.raise_page_message(kMain, "not json"));
  send(kMain, {{"kind", "invoke"}, {"cmd", "get_app_settings"}});           // no id
  send(kMain, {{"kind", "invoke"}, {"id", -3}, {"cmd", "get_app_settings"}});  // unusable id
  send(kMain, {{"kind", "other"}, {"id", 1}});
  EXPECT_TRUE(posted(kMain).empty());
  send(kMain, {{"kind", "invoke"}, {"id", 9}, {"cmd", 5}});
  EXPECT_EQ(posted(kMain), (std::vector<Json>{
                               {{"kind", "reply"}, {"id", 9}, {"ok", false}, {"error", "invalid invoke: `cmd` must be a string"}}}));
}

Json callback(std::uint64_t handler, const std::string& event, const Json& id, Json payload) {
  return {{"kind", "callback"},
          {"callback", handler},
          {"payload", {{"event", event}, {"id", id}, {"payload", std::move(payload)}}}};
}

TEST_F(PageIpcTest, EventsReachOnlyTheSubscriptionsOfTheirTargetWindows) {
  Json main_theme = call(kMain, "plugin:event|listen", {{"event", "theme-changed"}, {"target", {{"kind", "Any"}}}, {"handler", 5}})["value"];
  Json overlay_level = call(kOverlay, "plugin:event|listen", {{"event", "mic-level"}, {"handler", 1}})["value"];
  ASSERT_TRUE(main_theme.is_number() && overlay_level.is_number());
  EXPECT_NE(main_theme, overlay_level);
  std::size_t main_before = posted(kMain).size();
  std::size_t overlay_before = posted(kOverlay).size();

  app_.emit("theme-changed", "dark");
  app_.emit_to(kOverlay, "mic-level", Json::array({0.25}));
  app_.emit_to(kOverlay, "theme-changed", "light");  // the overlay has no such listener
  app_.emit("history-updated", nullptr);            // nobody listens
  std::vector<Json> main_texts = posted(kMain);
  std::vector<Json> overlay_texts = posted(kOverlay);
  EXPECT_EQ(std::vector<Json>(main_texts.begin() + static_cast<std::ptrdiff_t>(main_before), main_texts.end()),
            (std::vector<Json>{callback(5, "theme-changed", main_theme, "dark")}));
  EXPECT_EQ(std::vector<Json>(overlay_texts.begin() + static_cast<std::ptrdiff_t>(overlay_before), overlay_texts.end()),
            (std::vector<Json>{callback(1, "mic-level", overlay_level, Json::array({0.25}))}));

  // A page emit reaches the other window's subscription; after unlisten nothing arrives.
  EXPECT_EQ(call(kOverlay, "plugin:event|emit", {{"event", "theme-changed"}, {"payload", "system"}})["value"], nullptr);
  EXPECT_EQ(posted(kMain).back(), callback(5, "theme-changed", main_theme, "system"));
  EXPECT_EQ(call(kMain, "plugin:event|unlisten", {{"event", "theme-changed"}, {"eventId", main_theme}})["ok"], true);
  EXPECT_EQ(ipc_->listeners().count(kMain), 0u);
  std::size_t after_unlisten = posted(kMain).size();
  app_.emit("theme-changed", "dark");
  EXPECT_EQ(posted(kMain).size(), after_unlisten);

  // emit_to targets one window.
  call(kMain, "plugin:event|listen", {{"event", "navigate"}, {"handler", 2}});
  call(kOverlay, "plugin:event|listen", {{"event", "navigate"}, {"handler", 2}});
  std::size_t overlay_now = posted(kOverlay).size();
  call(kOverlay, "plugin:event|emit_to", {{"target", {{"kind", "WebviewWindow"}, {"label", "main"}}}, {"event", "navigate"}, {"payload", "models"}});
  EXPECT_EQ(posted(kMain).back()["payload"]["payload"], "models");
  EXPECT_EQ(posted(kOverlay).size(), overlay_now + 1);  // only the reply
}

TEST_F(PageIpcTest, APageThatStartsAgainLosesItsSubscriptions) {
  call(kMain, "plugin:event|listen", {{"event", "theme-changed"}, {"handler", 1}});
  call(kOverlay, "plugin:event|listen", {{"event", "theme-changed"}, {"handler", 1}});
  send(kMain, {{"kind", "loaded"}});
  EXPECT_EQ(ipc_->listeners().count(kMain), 0u);
  EXPECT_EQ(ipc_->listeners().count(kOverlay), 1u);
  std::size_t before = posted(kMain).size();
  app_.emit("theme-changed", "dark");
  EXPECT_EQ(posted(kMain).size(), before);
}

TEST_F(PageIpcTest, EventPluginArgumentsAreChecked) {
  struct Case {
    std::string command;
    Json args;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"plugin:event|emit", {{"payload", 1}},
       "invalid args `event` for command `plugin:event|emit`: command plugin:event|emit missing required key event"},
      {"plugin:event|emit", {{"event", 3}},
       "invalid args `event` for command `plugin:event|emit`: invalid type: integer `3`, expected a string"},
      {"plugin:event|listen", {{"event", "bad name!"}, {"handler", 1}},
       "invalid event name `bad name!`: only letters, digits, '-', '/', ':' and '_' are allowed"},
      {"plugin:event|listen", {{"event", "theme-changed"}},
       "invalid args `handler` for command `plugin:event|listen`: command plugin:event|listen missing required key handler"},
      {"plugin:event|emit_to", {{"target", 4}, {"event", "x"}},
       "invalid args `target` for command `plugin:event|emit_to`: expected a window label"},
  };
  for (const Case& c : cases) {
    Json reply = call(kMain, c.command, c.args);
    EXPECT_EQ(reply["ok"], false) << c.command;
    EXPECT_EQ(reply["error"], c.error) << c.command;
  }
}

}  // namespace
}  // namespace quorvel::ipc
