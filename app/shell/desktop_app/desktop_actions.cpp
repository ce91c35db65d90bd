#include "shell/desktop_app/desktop_actions.h"

#include "managers/transcription/loading/model_records.h"
#include "pipeline/finish_dictation.h"
#include "platform/keychain/keychain.h"
#include "shell/dictation_ports/install_transcribe_actions.h"
#include "ui/cancellation/cancel_current_operation.h"

namespace quorvel::shell::desktop_app {

std::shared_ptr<const actions::ActionMap> make_desktop_action_map(const core::AppHandle& app,
                                                                  const speech::SonioxEndpoints& soniox) {
  actions::ActionMapParts parts{.cancel_current_operation = ui::cancel_current_operation};
  dictation_ports::DesktopDictationServices services;
  services.keychain = app.state<platform::keychain::Keychain>();
  services.models = managers::transcription::registered_model_records(app);
  services.soniox = soniox.direct;
  services.cloud_relay = soniox.relay;
  services.finish = pipeline::finish_stopped_dictation;
  dictation_ports::install_transcribe_actions(app, std::move(services), parts);
  return actions::make_action_map(std::move(parts));
}

}  // namespace quorvel::shell::desktop_app
