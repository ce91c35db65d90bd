#include "actions/cancel_action.h"

namespace quorvel::actions {

void CancelAction::start(const core::AppHandle& app, std::string_view, std::string_view) const {
  if (cancel_current_operation_) cancel_current_operation_(app);
}

void CancelAction::stop(const core::AppHandle&, std::string_view, std::string_view) const {}

}  // namespace quorvel::actions
