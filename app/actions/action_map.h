#pragma once

// The map from binding id to its action, built once at start-up and then only read:
//
//   auto map = make_action_map({.transcribe = ..., .transcribe_with_post_process = ...,
//                               .cancel_current_operation = [](const core::AppHandle& app) { ... }});
//   if (auto action = map->find("cancel")) action->start(app, "cancel", "Escape");

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "actions/shortcut_action.h"
#include "core/app_handle.h"

namespace quorvel::actions {

inline constexpr std::string_view kTranscribeBinding = "transcribe";
inline constexpr std::string_view kTranscribeWithPostProcessBinding = "transcribe_with_post_process";
inline constexpr std::string_view kCancelBinding = "cancel";
inline constexpr std::string_view kTestBinding = "test";

class ActionMap {
 public:
  explicit ActionMap(std::map<std::string, std::shared_ptr<const ShortcutAction>, std::less<>> entries)
      : entries_(std::move(entries)) {}

  // The action of the binding, or null.
  std::shared_ptr<const ShortcutAction> find(std::string_view binding_id) const;
  const std::map<std::string, std::shared_ptr<const ShortcutAction>, std::less<>>& entries() const {
    return entries_;
  }

 private:
  std::map<std::string, std::shared_ptr<const ShortcutAction>, std::less<>> entries_;
};

struct ActionMapParts {
  std::shared_ptr<const ShortcutAction> transcribe{};
  std::shared_ptr<const ShortcutAction> transcribe_with_post_process{};
  // Cancels the running recording or dictation pipeline; the start of "cancel" runs it.
  std::function<void(const core::AppHandle&)> cancel_current_operation{};
};

// The four bindings: "transcribe", "transcribe_with_post_process", "cancel" and "test".
std::shared_ptr<const ActionMap> make_action_map(ActionMapParts parts);

}  // namespace quorvel::actions
