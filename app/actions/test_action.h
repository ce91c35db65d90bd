#pragma once

// The "test" binding: logs its start and stop with the binding, the source and the
// application's name.

#include "actions/shortcut_action.h"

namespace quorvel::actions {

class TestAction final : public ShortcutAction {
 public:
  void start(const core::AppHandle& app, std::string_view binding_id, std::string_view source) const override;
  void stop(const core::AppHandle& app, std::string_view binding_id, std::string_view source) const override;
};

}  // namespace quorvel::actions
