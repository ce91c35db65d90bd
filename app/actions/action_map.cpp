#include "actions/action_map.h"

#include "actions/cancel_action.h"
#include "actions/test_action.h"

namespace quorvel::actions {

std::shared_ptr<const ShortcutAction> ActionMap::find(std::string_view binding_id) const {
  const auto it = entries_.find(binding_id);
  return it == entries_.end() ? nullptr : it->second;
}

std::shared_ptr<const ActionMap> make_action_map(ActionMapParts parts) {
  std::map<std::string, std::shared_ptr<const ShortcutAction>, std::less<>> entries;
  entries.emplace(kTranscribeBinding, std::move(parts.transcribe));
  entries.emplace(kTranscribeWithPostProcessBinding, std::move(parts.transcribe_with_post_process));
  entries.emplace(kCancelBinding, std::make_shared<CancelAction>(std::move(parts.cancel_current_operation)));
  entries.emplace(kTestBinding, std::make_shared<TestAction>());
  return std::make_shared<const ActionMap>(std::move(entries));
}

}  // namespace quorvel::actions
