#include "shell/dictation_ports/install_transcribe_actions.h"

#include "actions/transcribe/transcribe_action.h"

namespace quorvel::shell::dictation_ports {

std::shared_ptr<DesktopDictationPorts> install_transcribe_actions(const core::AppHandle& app,
                                                                  DesktopDictationServices services,
                                                                  actions::ActionMapParts& parts) {
  auto ports = std::make_shared<DesktopDictationPorts>(app, std::move(services));
  app.manage<actions::transcribe::DictationPorts>(ports);
  parts.transcribe = std::make_shared<actions::transcribe::TranscribeAction>(false);
  parts.transcribe_with_post_process = std::make_shared<actions::transcribe::TranscribeAction>(true);
  return ports;
}

}  // namespace quorvel::shell::dictation_ports
