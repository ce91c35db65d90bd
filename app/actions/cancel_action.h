#pragma once

// The "cancel" binding: its start cancels the current operation; its stop does nothing.

#include <functional>

#include "actions/shortcut_action.h"

namespace quorvel::actions {

class CancelAction final : public ShortcutAction {
 public:
  explicit CancelAction(std::function<void(const core::AppHandle&)> cancel_current_operation)
      : cancel_current_operation_(std::move(cancel_current_operation)) {}

  void start(const core::AppHandle& app, std::string_view binding_id, std::string_view source) const override;
  void stop(const core::AppHandle& app, std::string_view binding_id, std::string_view source) const override;

 private:
  std::function<void(const core::AppHandle&)> cancel_current_operation_;
};

}  // namespace quorvel::actions
