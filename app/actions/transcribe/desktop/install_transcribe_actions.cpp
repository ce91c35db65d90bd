#include "actions/transcribe/desktop/install_transcribe_actions.h"

#include "actions/transcribe/transcribe_action.h"

namespace quorvel::actions::transcribe {

std::shared_ptr<DesktopDictationPorts> install_transcribe_actions(const core::AppHandle& app,
                                                                  DesktopDictationServices services,
                                                                  ActionMapParts& parts) {
  auto ports = std::make_shared<DesktopDictationPorts>(app, std::move(services));
  app.manage<DictationPorts>(ports);
  parts.transcribe = std::make_shared<TranscribeAction>(false);
  parts.transcribe_with_post_process = std::make_shared<TranscribeAction>(true);
  return ports;
}

}  // namespace quorvel::actions::transcribe
