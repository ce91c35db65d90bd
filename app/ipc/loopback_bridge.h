#pragma once

// The transport of the pages over loopback HTTP, for browser tests and development: it serves the
// page files on http://127.0.0.1:<port>/ and carries the channel texts of each window:
//   POST /__ipc/send?window=<label>   body: one page text          → 204
//   GET  /__ipc/next?window=<label>   the next text for the page    → 200, or 204 when none came
//   GET  /__ipc/init.js               the page's channel over these routes, then `page_scripts`
//   GET  /__ipc/file/<escaped absolute path>?token=<token>
//                                     a local file from `local_files` (the pages' "asset"
//                                     addresses of recordings; media elements send no headers,
//                                     so the token rides in the address)
// It is off unless the test/dev switch enables it, listens on 127.0.0.1 only, and answers a
// channel request only when it carries the run's token in `X-Quorvel-Token` and a Host of this
// address (so neither another local program nor a web page reached by DNS rebinding can talk
// to the core). Page files carry no token: they are the public web application.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::ipc {

struct PageFile {
  std::string content_type;
  std::string body;
};

struct LoopbackBridgeOptions {
  // The test/dev switch; the bridge does not start without it.
  bool enabled = false;
  // Required on channel requests; a random one is made when empty.
  std::string token;
  // The file answering a request path ("/" for the site's root), or none.
  std::function<std::optional<PageFile>(std::string_view path)> page_files;
  // Scripts run after the channel in every page, such as the command transport.
  std::vector<std::string> page_scripts;
  // A page text of `window`, with the bridge's origin as the page's origin.
  std::function<void(const std::string& window, const std::string& origin, const std::string& text)> on_message;
  // How long a "next" request waits for a text.
  std::chrono::milliseconds poll_wait{25000};
  // The local file at an absolute path, or none; without it no local file is served.
  std::function<std::optional<PageFile>(std::string_view path)> local_files;
};

class LoopbackBridge {
 public:
  // None when the switch is off; throws std::runtime_error when the port cannot be opened.
  static std::unique_ptr<LoopbackBridge> start(LoopbackBridgeOptions options);
  ~LoopbackBridge();
  LoopbackBridge(const LoopbackBridge&) = delete;
  LoopbackBridge& operator=(const LoopbackBridge&) = delete;

  // "http://127.0.0.1:<port>", the origin the pages have.
  std::string origin() const;
  const std::string& token() const;
  // Queues a text for the page of `window`.
  void post(const std::string& window, std::string text);

  struct State;

 private:
  explicit LoopbackBridge(std::shared_ptr<State> state);
  std::shared_ptr<State> state_;
};

}  // namespace quorvel::ipc
