// WAV reading against hand-built headers (chunk layouts, malformed files) and against files made
// by sox, whose own float conversion is the reference for the sample values.
#include "audio/wav/read_wav_file.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "testing/prerequisites.h"

namespace quorvel::audio {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "quorvel-wav-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

using Bytes = std::string;

void put_u16(Bytes& out, std::uint16_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>(v >> 8));
}
void put_u32(Bytes& out, std::uint32_t v) {
  put_u16(out, static_cast<std::uint16_t>(v & 0xFFFF));
  put_u16(out, static_cast<std::uint16_t>(v >> 16));
}

Bytes chunk(const char* id, const Bytes& body, bool pad = true) {
  Bytes out(id, 4);
  put_u32(out, static_cast<std::uint32_t>(body.size()));
  out += body;
  if (pad && body.size() % 2 == 1) out.push_back('\0');
  return out;
}

Bytes fmt_body(std::uint16_t tag, std::uint16_t channels, std::uint32_t rate, std::uint16_t bits,
               std::optional<std::uint16_t> block_align = std::nullopt) {
  const std::uint16_t align = block_align.value_or(static_cast<std::uint16_t>(channels * ((bits + 7) / 8)));
  Bytes out;
  put_u16(out, tag);
  put_u16(out, channels);
  put_u32(out, rate);
  put_u32(out, rate * align);
  put_u16(out, align);
  put_u16(out, bits);
  return out;
}

// WAVE_FORMAT_EXTENSIBLE with the sub-format's tag in the GUID.
Bytes extensible_body(std::uint16_t subtype, std::uint16_t channels, std::uint32_t rate, std::uint16_t bits) {
  Bytes out = fmt_body(0xFFFE, channels, rate, bits);
  put_u16(out, 22);    // extension size
  put_u16(out, bits);  // valid bits
  put_u32(out, 0x4);   // channel mask
  put_u16(out, subtype);
  out += Bytes("\x00\x00\x00\x00\x10\x00\x80\x00\x00\xAA\x00\x38\x9B\x71", 14);
  return out;
}

Bytes riff(const Bytes& chunks, const char* form = "WAVE") {
  Bytes out("RIFF");
  put_u32(out, static_cast<std::uint32_t>(4 + chunks.size()));
  return out + Bytes(form, 4) + chunks;
}

Bytes pcm16(const std::vector<std::int16_t>& values) {
  Bytes out;
  for (auto v : values) put_u16(out, static_cast<std::uint16_t>(v));
  return out;
}

class ReadWavFileTest : public ::testing::Test {
 protected:
  fs::path write(const std::string& name, const Bytes& bytes) {
    const fs::path path = dir_.path() / name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  // A file made by sox from `effects`, e.g. {"-r", "16000", ...}.
  fs::path sox(const std::string& name, const std::string& format, const std::string& effects) {
    const fs::path path = dir_.path() / name;
    const std::string command = "sox -n " + format + " '" + path.string() + "' " + effects + " 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return path;
  }
  // sox's own float reading of a file, as raw 32-bit floats.
  std::vector<float> sox_floats(const fs::path& path) {
    const fs::path raw = dir_.path() / "reference.f32";
    const std::string command = "sox '" + path.string() + "' -t f32 '" + raw.string() + "'";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    std::ifstream in(raw, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::vector<float> floats(bytes.size() / sizeof(float));
    if (!floats.empty()) std::memcpy(floats.data(), bytes.data(), floats.size() * sizeof(float));
    return floats;
  }

  TempDir dir_;
};

template <typename T>
const T& value_of(const WavResult<T>& result) {
  if (const auto* error = std::get_if<WavError>(&result)) ADD_FAILURE() << error->message;
  static const T empty{};
  return std::holds_alternative<T>(result) ? std::get<T>(result) : empty;
}

template <typename T>
std::string error_of(const WavResult<T>& result) {
  return std::holds_alternative<WavError>(result) ? std::get<WavError>(result).message : "(no error)";
}

TEST_F(ReadWavFileTest, HeaderVariantsGiveTheirFormat) {
  const Bytes data = chunk("data", pcm16({1, 2}));
  struct Case {
    std::string name;
    Bytes file;
    WavSpec spec;
  };
  const std::vector<Case> cases{
      {"plain pcm",
       riff(chunk("fmt ", fmt_body(1, 1, 16000, 16)) + data),
       {16000, 1, 16, WavSampleFormat::Int}},
      {"stereo 44.1 kHz",
       riff(chunk("fmt ", fmt_body(1, 2, 44100, 16)) + data),
       {44100, 2, 16, WavSampleFormat::Int}},
      {"ieee float",
       riff(chunk("fmt ", fmt_body(3, 1, 16000, 32)) + data),
       {16000, 1, 32, WavSampleFormat::Float}},
      {"extensible pcm",
       riff(chunk("fmt ", extensible_body(1, 1, 16000, 16)) + data),
       {16000, 1, 16, WavSampleFormat::Int}},
      {"extensible float",
       riff(chunk("fmt ", extensible_body(3, 1, 48000, 32)) + data),
       {48000, 1, 32, WavSampleFormat::Float}},
      {"odd LIST chunk before fmt and a fact chunk before data",
       riff(chunk("LIST", "INFOabc") + chunk("fmt ", fmt_body(1, 1, 16000, 16)) +
            chunk("fact", Bytes(4, '\0')) + data),
       {16000, 1, 16, WavSampleFormat::Int}},
      {"fmt chunk with extra bytes",
       riff(chunk("fmt ", fmt_body(1, 1, 8000, 8) + Bytes("\0\0", 2)) + data),
       {8000, 1, 8, WavSampleFormat::Int}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(value_of(read_wav_spec(write("case.wav", c.file))), c.spec);
  }
}

TEST_F(ReadWavFileTest, MalformedFilesAreRejectedWithTheReason) {
  const Bytes fmt = chunk("fmt ", fmt_body(1, 1, 16000, 16));
  struct Case {
    std::string name;
    Bytes file;
    std::string error;
  };
  const std::vector<Case> cases{
      {"empty file", "", "no RIFF tag found"},
      {"text file", "just some words, not audio\n", "no RIFF tag found"},
      {"other RIFF form", riff(fmt, "AVI "), "no WAVE tag found"},
      {"no fmt chunk", riff(chunk("LIST", "x")), "no fmt chunk found"},
      {"no data chunk", riff(fmt), "no data chunk found"},
      {"data before fmt", riff(chunk("data", pcm16({1})) + fmt), "data chunk before fmt chunk"},
      {"a-law", riff(chunk("fmt ", fmt_body(6, 1, 8000, 8)) + chunk("data", "a")),
       "unsupported format tag 0x0006"},
      {"unknown extensible sub-format",
       riff(chunk("fmt ", extensible_body(1, 1, 16000, 16).replace(26, 1, "\x01")) + chunk("data", "")),
       "unsupported extensible sub-format"},
      {"short fmt", riff(chunk("fmt ", Bytes(10, '\x01'))), "fmt chunk of 10 bytes is too short"},
      {"zero channels", riff(chunk("fmt ", fmt_body(1, 0, 16000, 16, 2)) + chunk("data", "")),
       "channel count is 0"},
      {"block align mismatch", riff(chunk("fmt ", fmt_body(1, 2, 16000, 16, 2)) + chunk("data", "")),
       "block align 2 does not match 2 channel(s) of 16 bits"},
      {"16-bit float", riff(chunk("fmt ", fmt_body(3, 1, 16000, 16)) + chunk("data", "")),
       "invalid bits per sample 16 for Float samples"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path path = write("bad.wav", c.file);
    EXPECT_EQ(error_of(read_wav_spec(path)), c.error);
    EXPECT_EQ(error_of(read_wav_file(path)), c.error);
  }
}

TEST_F(ReadWavFileTest, FilesThatCannotBeOpenedGiveTheSystemReason) {
  EXPECT_EQ(error_of(read_wav_spec(dir_.path() / "missing.wav")), "No such file or directory");
  EXPECT_EQ(error_of(read_wav_file(dir_.path())), "Is a directory");
}

TEST_F(ReadWavFileTest, SixteenBitSamplesAreScaledBy32767AndClampedAtTheBottom) {
  const std::vector<std::int16_t> values{0, 1, -1, 16384, -16384, 32767, -32767, -32768};
  const auto samples = value_of(read_wav_file(
      write("s16.wav", riff(chunk("fmt ", fmt_body(1, 1, 16000, 16)) + chunk("data", pcm16(values))))));
  ASSERT_EQ(samples.size(), values.size());
  for (std::size_t i = 0; i < values.size(); ++i) {
    const double expected = values[i] == -32768 ? -1.0 : values[i] / 32767.0;
    EXPECT_NEAR(samples[i], expected, 1e-7) << values[i];
  }
}

TEST_F(ReadWavFileTest, EightBitSamplesKeepTheirLoudness) {
  // Unsigned 8-bit samples centred on 128: full scale stays full scale.
  const Bytes values("\x00\x01\x40\x80\xC0\xFF", 6);
  const auto samples = value_of(
      read_wav_file(write("u8.wav", riff(chunk("fmt ", fmt_body(1, 1, 8000, 8)) + chunk("data", values)))));
  ASSERT_EQ(samples.size(), values.size());
  for (std::size_t i = 0; i < values.size(); ++i) {
    const double expected = (static_cast<unsigned char>(values[i]) - 128) / 128.0;
    EXPECT_DOUBLE_EQ(samples[i], expected) << i;
  }
}

TEST_F(ReadWavFileTest, ChannelsStayInterleavedAndOddChunksAreSkipped) {
  const auto samples = value_of(
      read_wav_file(write("stereo.wav", riff(chunk("LIST", "odd") + chunk("fmt ", fmt_body(1, 2, 44100, 16)) +
                                             chunk("data", pcm16({100, -100, 200, -200}))))));
  EXPECT_EQ(samples, (std::vector<float>{100 / 32767.0f, -100 / 32767.0f, 200 / 32767.0f, -200 / 32767.0f}));
}

TEST_F(ReadWavFileTest, SampleErrorsEndTheRead) {
  struct Case {
    std::string name;
    Bytes file;
    std::string error;
  };
  const std::vector<Case> cases{
      {"truncated data chunk",
       riff(chunk("fmt ", fmt_body(1, 1, 16000, 16)) + chunk("data", pcm16({1, 2, 3, 4})).substr(0, 8 + 5)),
       "data chunk is truncated: 5 of 8 bytes present"},
      {"partial frame", riff(chunk("fmt ", fmt_body(1, 1, 16000, 16)) + chunk("data", "abc")),
       "data chunk of 3 bytes is not a whole number of 2-byte frames"},
      {"float samples", riff(chunk("fmt ", fmt_body(3, 1, 16000, 32)) + chunk("data", Bytes(8, '\0'))),
       "unsupported sample format 32-bit Float: only 8- and 16-bit integer samples are read"},
      {"24-bit samples", riff(chunk("fmt ", fmt_body(1, 1, 16000, 24)) + chunk("data", Bytes(6, '\0'))),
       "unsupported sample format 24-bit Int: only 8- and 16-bit integer samples are read"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(error_of(read_wav_file(write("bad.wav", c.file))), c.error);
  }
  // A declared size far beyond the file is a truncation, not a huge allocation.
  Bytes huge = riff(chunk("fmt ", fmt_body(1, 1, 16000, 16))) + "data";
  put_u32(huge, 0xFFFFFFF0u);
  EXPECT_THAT(error_of(read_wav_file(write("huge.wav", huge + pcm16({1})))),
              HasSubstr("data chunk is truncated: 2 of 4294967280 bytes present"));
}

TEST_F(ReadWavFileTest, FilesMadeBySoxMatchSoxsOwnReading) {
  QUORVEL_REQUIRE(platform::testing::missing_tools({"sox"}));
  struct Case {
    std::string name;
    std::string format;
    WavSpec spec;
  };
  const std::vector<Case> cases{
      {"s16 mono 16 kHz", "-r 16000 -c 1 -b 16 -e signed-integer", {16000, 1, 16, WavSampleFormat::Int}},
      {"s16 stereo 44.1 kHz", "-r 44100 -c 2 -b 16 -e signed-integer", {44100, 2, 16, WavSampleFormat::Int}},
      {"u8 mono 8 kHz", "-r 8000 -c 1 -b 8 -e unsigned-integer", {8000, 1, 8, WavSampleFormat::Int}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path path = sox("sox.wav", c.format, "synth 0.05 sine 440 gain -1");
    EXPECT_EQ(value_of(read_wav_spec(path)), c.spec);
    const auto samples = value_of(read_wav_file(path));
    const auto reference = sox_floats(path);
    ASSERT_EQ(samples.size(), reference.size());
    // sox divides 16-bit values by 32768, we by 32767: they differ by at most 1/32767 of a sample.
    float peak = 0;
    for (std::size_t i = 0; i < samples.size(); ++i) {
      EXPECT_NEAR(samples[i], reference[i], 1e-4) << i;
      peak = std::max(peak, std::abs(samples[i]));
    }
    EXPECT_GT(peak, 0.8f);  // a sine at -1 dB keeps its level whatever the sample width
  }
  const fs::path extensible = sox("ext.wav", "-r 16000 -c 1 -b 32 -e floating-point", "synth 0.01 sine 440");
  EXPECT_EQ(value_of(read_wav_spec(extensible)), (WavSpec{16000, 1, 32, WavSampleFormat::Float}));
}

TEST_F(ReadWavFileTest, StoredNamesAreConfinedToTheirFolder) {
  const fs::path folder = dir_.path() / "recordings";
  fs::create_directory(folder);
  const Bytes wav = riff(chunk("fmt ", fmt_body(1, 1, 16000, 16)) + chunk("data", pcm16({32767})));
  std::ofstream(folder / "take.wav", std::ios::binary) << wav;
  const fs::path outside = write("outside.wav", wav);
  fs::create_symlink(outside, folder / "link.wav");
  fs::create_symlink(folder / "take.wav", folder / "inner-link.wav");

  EXPECT_EQ(value_of(read_wav_file_in_folder(folder, "take.wav")), std::vector<float>{1.0f});
  EXPECT_EQ(value_of(read_wav_file_in_folder(folder, "inner-link.wav")), std::vector<float>{1.0f});
  struct Case {
    std::string name;
    std::string error;
  };
  const std::vector<Case> cases{
      {"../outside.wav", "'../outside.wav' is not a single file name"},
      {outside.string(), "'" + outside.string() + "' is not a single file name"},
      {"..", "'..' is not a single file name"},
      {"", "'' is not a single file name"},
      {"link.wav", "'link.wav' resolves outside " + fs::canonical(folder).string()},
      {"missing.wav", "No such file or directory"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(read_wav_file_in_folder(folder, c.name)), c.error) << c.name;
}

}  // namespace
}  // namespace quorvel::audio
