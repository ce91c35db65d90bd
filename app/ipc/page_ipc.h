#pragma once

// The core's end of the pages' command and event transport. Every text a page sends arrives
// with the label of its window and the origin of the page, both taken from the webview, never
// from the page. An invoke is answered once:
//   - from an origin that is not one of the application's own: refused, whatever the command;
//   - "plugin:name|command": refused unless the access table grants it to the window, then
//     answered by the event plugin (subscriptions, page emits) or a registered stand-in;
//   - any other name: the command dispatcher, which checks the window against the access table;
//   - a name nobody answers: "Command {name} not found".
//
//   PageIpc ipc({.app = app, .dispatcher = dispatcher, .plugins = plugins, .post = post_to_window});
//   desktop.set_page_message_handler([&](Window& w, const std::string& text, const std::string& origin) {
//     ipc.receive(w.label(), origin, text);
//   });

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "commands/command_dispatcher.h"
#include "context/access_table.h"
#include "core/app_handle.h"
#include "core/command_registry.h"
#include "ipc/page_listeners.h"

namespace quorvel::ipc {

// The origin of the pages served from the embedded assets.
inline constexpr std::string_view kAssetPageOrigin = "quorvel://localhost";

struct PageIpcOptions {
  core::AppHandle app;
  std::shared_ptr<const commands::CommandDispatcher> dispatcher;
  // Stand-ins of the shell's plugins under their "plugin:name|command" keys.
  std::shared_ptr<const core::CommandRegistry> plugins;
  const context::AccessTable* access = &context::AccessTable::application();
  // Origins of the application's own pages.
  std::vector<std::string> local_origins{std::string(kAssetPageOrigin)};
  // Hands a text to a window's page; replies may be posted later and from another thread.
  PageListeners::Post post;
};

class PageIpc {
 public:
  // Subscribes to the application's events for the pages' listeners.
  explicit PageIpc(PageIpcOptions options);
  ~PageIpc();
  PageIpc(const PageIpc&) = delete;
  PageIpc& operator=(const PageIpc&) = delete;

  void receive(const std::string& window, std::string_view origin, std::string_view text);

  const PageListeners& listeners() const { return *listeners_; }

 private:
  void invoke(const std::string& window, std::uint64_t id, std::string command, core::json::Value args);
  core::CommandOutcome event_plugin(const std::string& window, std::string_view command,
                                    const core::Invocation& call);

  PageIpcOptions options_;
  std::shared_ptr<PageListeners> listeners_;
  core::EventHub::SinkId sink_ = 0;
};

}  // namespace quorvel::ipc
