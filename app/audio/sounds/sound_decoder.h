#pragma once
// Decodes a sound file, recognising its format from its content alone: PCM WAV, FLAC, Ogg
// Vorbis and MP3 (libsndfile).
#include <filesystem>

#include "audio/sounds/decoded_sound.h"

namespace quorvel::audio {

// Throws SoundError: the open error, or why the content is not a sound (also a sample rate
// below 1000 Hz).
DecodedSound decode_sound_file(const std::filesystem::path& file);

}  // namespace quorvel::audio
