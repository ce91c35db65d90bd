#include "actions/test_action.h"

#include "actions/actions_log.h"

namespace quorvel::actions {

void TestAction::start(const core::AppHandle& app, std::string_view binding_id, std::string_view source) const {
  kActionsLog.info("Shortcut ID '{}': Started - {} (App: {})", binding_id, source, app.info().name);
}

void TestAction::stop(const core::AppHandle& app, std::string_view binding_id, std::string_view source) const {
  kActionsLog.info("Shortcut ID '{}': Stopped - {} (App: {})", binding_id, source, app.info().name);
}

}  // namespace quorvel::actions
