#pragma once
// The audio commands of the web UI: microphone, clamshell microphone, input channel and output
// device choices, the microphone mode (set and read), the test sound, the custom-sound check, the recording
// flag and the microphone-permission queries. They act on the shared AudioRecordingManager.
#include "core/command_registry.h"

namespace quorvel::audio::commands {

void register_audio_commands(core::CommandRegistry& registry);

}  // namespace quorvel::audio::commands
