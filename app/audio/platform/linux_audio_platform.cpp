#include "audio/platform/linux_audio_platform.h"

namespace quorvel::audio {

bool LinuxAudioPlatform::lid_closed() { return audio::lid_closed(lid_folder_); }

std::optional<bool> LinuxAudioPlatform::output_muted() { return pulse_default_sink_muted(pulse_timeout_); }

void LinuxAudioPlatform::set_output_muted(bool muted) { pulse_set_default_sink_muted(muted, pulse_timeout_); }

}  // namespace quorvel::audio
