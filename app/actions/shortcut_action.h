#pragma once

// What a shortcut binding does when it starts and when it stops. Actions are shared and
// immutable; both calls run on the caller's thread.

#include <string_view>

#include "core/app_handle.h"

namespace quorvel::actions {

class ShortcutAction {
 public:
  virtual ~ShortcutAction() = default;
  virtual void start(const core::AppHandle& app, std::string_view binding_id, std::string_view source) const = 0;
  virtual void stop(const core::AppHandle& app, std::string_view binding_id, std::string_view source) const = 0;
};

}  // namespace quorvel::actions
