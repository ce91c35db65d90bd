#include "wayland_test_support.h"

namespace quorvel::platform::wayland::testing {
namespace {

struct SharedCompositor {
  PrivateCompositor compositor;
  std::optional<std::string> failure = compositor.start();
};

SharedCompositor& shared() {
  static SharedCompositor instance;
  return instance;
}

}  // namespace

std::optional<std::string> shared_compositor_failure() { return shared().failure; }
PrivateCompositor& shared_compositor() { return shared().compositor; }

std::string paste_with_wl_paste() {
  const auto result = platform::testing::run_command({"timeout", "5", "wl-paste", "--no-newline"});
  return result.ok() ? result.out : std::string();
}

bool copy_with_wl_copy(const std::string& text) {
  // wl-copy leaves a server behind that keeps the offer until another client takes the
  // clipboard; it must not hold the output that run_command reads to its end.
  return platform::testing::run_command({"sh", "-c", "exec wl-copy -- \"$1\" >/dev/null 2>&1 </dev/null", "sh", text})
      .ok();
}

std::optional<std::string> TextField::start() {
  if (!process_.start({QUORVEL_TEXT_FIELD, "{fd}"}, std::chrono::seconds(20))) return process_.error();
  return std::nullopt;
}

std::optional<std::string> TextField::wait_for(const std::string& prefix, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (true) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    auto line = process_.read_line(left);
    if (!line) return std::nullopt;
    if (line->rfind("text:", 0) == 0) last_text_ = line->substr(5);
    if (line->rfind(prefix, 0) == 0) return line;
  }
}

std::string TextField::text_after(std::chrono::milliseconds limit) {
  while (wait_for("text:", limit)) {
  }
  return last_text_;
}

}  // namespace quorvel::platform::wayland::testing
