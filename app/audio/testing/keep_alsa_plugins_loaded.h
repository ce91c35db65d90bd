#pragma once

namespace quorvel::audio::testing {

// ALSA unloads its plugins when PortAudio terminates, which leaves the memory their globals
// still reference looking leaked; keeping them loaded keeps that memory reachable.
void keep_alsa_plugins_loaded();

}  // namespace quorvel::audio::testing
