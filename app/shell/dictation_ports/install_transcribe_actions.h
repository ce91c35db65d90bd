#pragma once

// The transcribe bindings of the desktop application: registers DesktopDictationPorts as the
// DictationPorts of the shared state and fills the two transcribe entries of the action map.
//
//   actions::ActionMapParts parts{.cancel_current_operation = ui::cancel_current_operation};
//   auto ports = install_transcribe_actions(app, std::move(services), parts);
//   ports->set_finish(finish_dictation);   // once the finish pipeline exists
//   auto map = actions::make_action_map(std::move(parts));

#include <memory>

#include "actions/action_map.h"
#include "shell/dictation_ports/desktop_dictation_ports.h"

namespace quorvel::shell::dictation_ports {

// The actions reach the ports through the shared state, where a DictationPorts registered
// earlier wins. They also need the shared state that DesktopDictationPorts names.
std::shared_ptr<DesktopDictationPorts> install_transcribe_actions(const core::AppHandle& app,
                                                                  DesktopDictationServices services,
                                                                  actions::ActionMapParts& parts);

}  // namespace quorvel::shell::dictation_ports
