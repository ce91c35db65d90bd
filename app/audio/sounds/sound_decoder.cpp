#include "audio/sounds/sound_decoder.h"

#include <sndfile.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <string>
#include <system_error>

#include "audio/sounds/sound_error.h"
#include "audio/stdio_file.h"

namespace quorvel::audio {
namespace {

constexpr std::size_t kReadBuffer = 8192;
constexpr int kLowestSampleRate = 1000;

struct SoundCloser {
  void operator()(SNDFILE* sound) const { sf_close(sound); }
};

// libsndfile reads through our buffered file, so it sees only the content, never the name.
sf_count_t file_length(void* user) {
  auto* file = static_cast<std::FILE*>(user);
  const long here = std::ftell(file);
  if (here < 0 || std::fseek(file, 0, SEEK_END) != 0) return -1;
  const long end = std::ftell(file);
  std::fseek(file, here, SEEK_SET);
  return end;
}
sf_count_t file_seek(sf_count_t offset, int whence, void* user) {
  auto* file = static_cast<std::FILE*>(user);
  if (std::fseek(file, static_cast<long>(offset), whence) != 0) return -1;
  return std::ftell(file);
}
sf_count_t file_read(void* out, sf_count_t count, void* user) {
  return static_cast<sf_count_t>(std::fread(out, 1, static_cast<std::size_t>(count), static_cast<std::FILE*>(user)));
}
sf_count_t file_write(const void*, sf_count_t, void*) { return 0; }
sf_count_t file_tell(void* user) { return std::ftell(static_cast<std::FILE*>(user)); }

}  // namespace

DecodedSound decode_sound_file(const std::filesystem::path& path) {
  errno = 0;
  StdioFile file(std::fopen(path.c_str(), "rb"));
  if (!file) throw SoundError(std::generic_category().message(errno));
  if (std::setvbuf(file.get(), nullptr, _IOFBF, kReadBuffer) != 0) throw SoundError(std::generic_category().message(errno));

  SF_VIRTUAL_IO io{&file_length, &file_seek, &file_read, &file_write, &file_tell};
  SF_INFO info{};
  std::unique_ptr<SNDFILE, SoundCloser> sound(sf_open_virtual(&io, SFM_READ, &info, file.get()));
  if (!sound) throw SoundError(std::string("Unrecognised sound file: ") + sf_strerror(nullptr));
  if (info.channels <= 0 || info.channels > 0xffff || info.samplerate <= 0) {
    throw SoundError("Unrecognised sound file: no channels or no sample rate");
  }
  // A rate this low is a damaged header: converting it to an output stream's rate would
  // multiply the sound's length many thousand times.
  if (info.samplerate < kLowestSampleRate) {
    throw SoundError("Unrecognised sound file: a sample rate of " + std::to_string(info.samplerate) +
                     " Hz is below " + std::to_string(kLowestSampleRate) + " Hz");
  }

  DecodedSound decoded{static_cast<std::uint32_t>(info.samplerate), static_cast<std::uint16_t>(info.channels), {}};
  constexpr sf_count_t chunk_frames = 4096;
  std::vector<float> chunk(static_cast<std::size_t>(chunk_frames) * decoded.channels);
  for (;;) {
    const sf_count_t got = sf_readf_float(sound.get(), chunk.data(), chunk_frames);
    if (got <= 0) break;
    decoded.samples.insert(decoded.samples.end(), chunk.begin(), chunk.begin() + got * decoded.channels);
  }
  if (sf_error(sound.get()) != SF_ERR_NO_ERROR) {
    throw SoundError(std::string("Failed to decode sound file: ") + sf_strerror(sound.get()));
  }
  return decoded;
}

}  // namespace quorvel::audio
