// The headless modes over scripted managers and a manual clock: mode order, listing formats,
// the result line and its timings, and every bad input with its message and status.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/json_value.h"
#include "shell/headless/device_listing.h"
#include "shell/headless/model_listing.h"
#include "shell/headless/run_headless_guarded.h"
#include "shell/headless/transcription_report.h"
#include "shell/tests/fake_headless_services.h"
#include "support/temp_folder.h"

namespace quorvel::shell::headless {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// A WAV header and `frames` frames of silence.
std::string wav_bytes(std::uint32_t rate, std::uint16_t channels, std::uint16_t bits, std::uint16_t tag,
                      std::uint32_t frames) {
  std::string out;
  auto u16 = [&](std::uint16_t v) { out.append({static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)}); };
  auto u32 = [&](std::uint32_t v) {
    u16(static_cast<std::uint16_t>(v & 0xFFFF));
    u16(static_cast<std::uint16_t>(v >> 16));
  };
  const std::uint16_t align = static_cast<std::uint16_t>(channels * bits / 8);
  const std::uint32_t data = frames * align;
  out += "RIFF";
  u32(36 + data);
  out += "WAVEfmt ";
  u32(16);
  u16(tag);
  u16(channels);
  u32(rate);
  u32(rate * align);
  u16(align);
  u16(bits);
  out += "data";
  u32(data);
  out.append(data, '\0');
  return out;
}

catalog::ModelInfo model(std::string id, std::string name, bool downloaded, bool recommended) {
  catalog::ModelInfo info;
  info.id = std::move(id);
  info.name = std::move(name);
  info.is_downloaded = downloaded;
  info.is_recommended = recommended;
  return info;
}

engine_supervisor::DeviceInfo device(std::optional<std::uint64_t> index, std::string kind, std::string name,
                                     std::string description, std::uint64_t memory) {
  engine_supervisor::DeviceInfo info;
  info.index = index;
  info.kind = std::move(kind);
  info.name = std::move(name);
  info.description = std::move(description);
  info.memory_total = memory;
  return info;
}

class HeadlessModesTest : public ::testing::Test {
 protected:
  fs::path write_wav(const std::string& name, const std::string& bytes) {
    const fs::path path = folder_.path() / name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  fs::path one_second() { return write_wav("one_second.wav", wav_bytes(16000, 1, 16, 1, 16000)); }

  int run(const CliArgs& args) {
    out_.str("");
    err_.str("");
    return run_headless_guarded(args, services_, HeadlessIo{out_, err_, clock_});
  }
  CliArgs transcribe(const fs::path& path) {
    CliArgs args;
    args.transcribe_file = path;
    args.model = "fake";
    return args;
  }

  test_support::TempFolder folder_;
  core::ManualClock clock_;
  FakeHeadlessServices services_{clock_};
  std::ostringstream out_;
  std::ostringstream err_;
};

TEST(HeadlessListingTest, DeviceLines) {
  EXPECT_EQ(format_device_listing({}), "No zelcor-engine compute devices registered.\n");
  EXPECT_EQ(format_device_listing({device(0, "CPU", "CPU", "AMD EPYC 7B13", 64ull << 30),
                                   device(std::nullopt, "BLAS", "BLAS", "", (3ull << 20) + 1048575)}),
            "zelcor-engine compute devices:\n"
            "  index=0 kind=CPU name=AMD EPYC 7B13 vram=65536MB\n"
            "  index=- kind=BLAS name=BLAS vram=3MB\n");
}

TEST(HeadlessListingTest, ModelLinesArePaddedToTheLongestIdInBytes) {
  EXPECT_EQ(format_model_listing({}), "No models available.\n");
  EXPECT_EQ(format_model_listing({model("parakeet-v3x", "Parakeet V3", true, true),
                                  model("tiny", "Whisper Tiny", false, false),
                                  model("gigaam", "GigaAM v3", true, false)}),
            "Available models (\u2713 = installed):\n"
            "  \u2713  parakeet-v3x  Parakeet V3  [recommended]\n"
            "     tiny          Whisper Tiny\n"
            "  \u2713  gigaam        GigaAM v3\n");
}

TEST(HeadlessListingTest, JsonListingIsPrettyWithTheRecordKeysInOrder) {
  EXPECT_EQ(format_model_listing_json({}), "[]\n");
  const std::string text =
      format_model_listing_json({model("a", "A", true, false), model("b", "B", false, true)});
  EXPECT_TRUE(text.starts_with("[\n  {\n    \"id\": \"a\",\n    \"name\": \"A\",\n")) << text;
  EXPECT_TRUE(text.ends_with("\n  }\n]\n")) << text;
  const core::json::Json document = core::json::parse(text).to_json();
  ASSERT_EQ(document.size(), 2u);
  std::vector<std::string> keys;
  for (const auto& [key, value] : document[0].items()) keys.push_back(key);
  EXPECT_THAT(keys, ElementsAre("id", "name", "description", "filename", "source", "size_mb", "is_downloaded",
                                "is_downloading", "partial_size", "is_directory", "engine_type",
                                "accuracy_score", "speed_score", "supports_translation", "is_recommended",
                                "supported_languages", "supports_language_selection", "is_custom",
                                "supports_streaming", "supports_language_detection"));
  EXPECT_EQ(document[1]["is_recommended"], true);
}

TEST_F(HeadlessModesTest, ModesRunInOrderAndAListingWithoutAFileEndsTheRun) {
  services_.devices = {device(0, "CPU", "CPU", "", 1 << 20)};
  services_.models = {model("fake", "Fake", true, false)};
  const std::string devices = "zelcor-engine compute devices:\n  index=0 kind=CPU name=CPU vram=1MB\n";
  const std::string models = "Available models (\u2713 = installed):\n  \u2713  fake  Fake\n";

  CliArgs both;
  both.list_devices = both.list_models = true;
  EXPECT_EQ(run(both), 0);
  EXPECT_EQ(out_.str(), devices);

  CliArgs all = transcribe(one_second());
  all.list_devices = all.list_models = true;
  EXPECT_EQ(run(all), 0);
  EXPECT_TRUE(out_.str().starts_with(devices + models + "model=fake device=settings backend=cpu audio=1.00s"))
      << out_.str();
  EXPECT_EQ(err_.str(), "");

  CliArgs devices_json;
  devices_json.list_devices = devices_json.json = true;
  EXPECT_EQ(run(devices_json), 0);
  EXPECT_EQ(out_.str(), devices);  // the device listing is always text

  services_.models.clear();
  CliArgs models_json;
  models_json.list_models = models_json.json = true;
  EXPECT_EQ(run(models_json), 0);
  EXPECT_EQ(out_.str(), "[]\n");
}

TEST_F(HeadlessModesTest, DevicesThatCannotBeListedEndTheRunWithOne) {
  services_.devices = std::nullopt;
  CliArgs args = transcribe(one_second());
  args.list_devices = args.list_models = true;
  EXPECT_EQ(run(args), 1);
  EXPECT_EQ(out_.str(), "");
  EXPECT_EQ(err_.str(), "error: compute devices could not be listed (see the log for why)\n");
  EXPECT_TRUE(services_.loads.empty());
}

TEST_F(HeadlessModesTest, JsonResultHasItsKeysInOrderAndTheBestOfAllRuns) {
  services_.load_delay = 1500us;
  services_.run_delays = {300ms, 250ms, 400ms};
  CliArgs args = transcribe(one_second());
  args.repeat = 3;
  args.json = true;
  ASSERT_EQ(run(args), 0) << err_.str();
  EXPECT_EQ(
      out_.str(),
      "{\"audio_secs\":1.0,\"best_ms\":250,\"bound_backend\":\"cpu\",\"load_ms\":1,\"model\":\"fake\","
      "\"requested_device\":\"settings\",\"rtf\":4.0,\"text\":\"hello world\","
      "\"transcribe_ms\":[300,250,400]}\n");
  EXPECT_THAT(services_.transcribed_sizes, ElementsAre(16000u, 16000u, 16000u));
  EXPECT_EQ(services_.unloads, 1);
}

TEST_F(HeadlessModesTest, TextResultShowsTwoDecimalsForAudioAndRealTimeFactor) {
  services_.load_delay = 1999us;
  services_.run_delays = {250ms};
  services_.backend = std::nullopt;
  CliArgs args = transcribe(one_second());
  args.device_index = 3;
  ASSERT_EQ(run(args), 0) << err_.str();
  EXPECT_EQ(out_.str(),
            "model=fake device=index 3 backend=? audio=1.00s load=1ms best=250ms rtf=4.00x\n"
            "text: hello world\n");
  EXPECT_THAT(services_.loads, ElementsAre("fake@3"));
}

TEST_F(HeadlessModesTest, RunTimesAreWholeMillisecondsAndTheFactorComesFromThem) {
  struct Case {
    const char* name;
    std::vector<std::chrono::nanoseconds> runs;
    const char* best;
    const char* rtf;
    const char* times;
  };
  const std::vector<Case> cases = {
      // 1.9 ms truncates to 1 ms: the factor is 1 s / 1 ms, not 1 s / 1.9 ms.
      {"fraction truncated", {1900us}, "\"best_ms\":1,", "\"rtf\":1000.0,", "\"transcribe_ms\":[1]"},
      {"under a millisecond", {400us}, "\"best_ms\":0,", "\"rtf\":0.0,", "\"transcribe_ms\":[0]"},
      {"best of truncated runs", {2999us, 2001us, 3ms}, "\"best_ms\":2,", "\"rtf\":500.0,",
       "\"transcribe_ms\":[2,2,3]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    core::ManualClock clock;
    FakeHeadlessServices services(clock);
    services.run_delays.assign(c.runs.begin(), c.runs.end());
    CliArgs args = transcribe(one_second());
    args.json = true;
    args.repeat = c.runs.size();
    std::ostringstream out, err;
    ASSERT_EQ(run_headless_guarded(args, services, HeadlessIo{out, err, clock}), 0) << err.str();
    EXPECT_THAT(out.str(), HasSubstr(c.best));
    EXPECT_THAT(out.str(), HasSubstr(c.rtf));
    EXPECT_THAT(out.str(), HasSubstr(c.times));
  }
}

TEST_F(HeadlessModesTest, RepeatZeroOrAbsentRunsOnce) {
  for (const std::optional<std::uint64_t> repeat :
       {std::optional<std::uint64_t>{}, std::optional<std::uint64_t>{0}}) {
    services_.transcribed_sizes.clear();
    CliArgs args = transcribe(one_second());
    args.repeat = repeat;
    EXPECT_EQ(run(args), 0);
    EXPECT_EQ(services_.transcribed_sizes.size(), 1u);
  }
}

TEST_F(HeadlessModesTest, TheSelectedModelIsUsedWithoutTheOption) {
  services_.selected = "picked";
  CliArgs args = transcribe(one_second());
  args.model.reset();
  EXPECT_EQ(run(args), 0);
  EXPECT_THAT(services_.loads, ElementsAre("picked@-"));
  EXPECT_THAT(out_.str(), HasSubstr("model=picked "));
}

TEST_F(HeadlessModesTest, AModelUnloadedBetweenRunsIsLoadedAgain) {
  services_.unload_between_runs = true;
  CliArgs args = transcribe(one_second());
  args.repeat = 3;
  EXPECT_EQ(run(args), 0);
  EXPECT_EQ(services_.loads.size(), 3u);

  services_.loads.clear();
  services_.reload_error = "worker died";
  EXPECT_EQ(run(args), 1);
  EXPECT_EQ(err_.str(), "error: reload before run 2 failed: worker died\n");
  EXPECT_EQ(out_.str(), "");
}

TEST_F(HeadlessModesTest, BadInputsGetTheirMessageAndStatusWithTheModelUnloaded) {
  const fs::path good = one_second();
  const fs::path text_file = write_wav("notes.txt", "not a wav\n");
  std::string truncated = wav_bytes(16000, 1, 16, 1, 100);
  truncated.resize(truncated.size() - 51);
  struct Case {
    std::string name;
    fs::path path;
    std::function<void(FakeHeadlessServices&, CliArgs&)> setup;
    int status;
    std::string error;
    bool loaded_once;
  };
  const auto none = [](FakeHeadlessServices&, CliArgs&) {};
  const std::vector<Case> cases{
      {"44.1 kHz stereo", write_wav("stereo.wav", wav_bytes(44100, 2, 16, 1, 10)), none, 2,
       "error: expected 16 kHz mono 16-bit PCM WAV, got 44100 Hz / 2 ch / 16-bit Int\n", false},
      {"32-bit float", write_wav("float.wav", wav_bytes(16000, 1, 32, 3, 10)), none, 2,
       "error: expected 16 kHz mono 16-bit PCM WAV, got 16000 Hz / 1 ch / 32-bit Float\n", false},
      {"8-bit", write_wav("u8.wav", wav_bytes(16000, 1, 8, 1, 10)), none, 2,
       "error: expected 16 kHz mono 16-bit PCM WAV, got 16000 Hz / 1 ch / 8-bit Int\n", false},
      {"missing file", folder_.path() / "missing.wav", none, 2,
       "error: cannot open " + (folder_.path() / "missing.wav").string() + ": No such file or directory\n",
       false},
      {"text file", text_file, none, 2, "error: cannot open " + text_file.string() + ": no RIFF tag found\n",
       false},
      {"truncated data", write_wav("cut.wav", truncated), none, 2,
       "error: failed to read " + (folder_.path() / "cut.wav").string() +
           ": data chunk is truncated: 149 of 200 bytes present\n",
       false},
      {"no model anywhere", good, [](FakeHeadlessServices&, CliArgs& a) { a.model.reset(); }, 2,
       "error: no model selected (pass --model or pick one in the app)\n", false},
      {"load failure", good,
       [](FakeHeadlessServices& s, CliArgs& a) {
         a.model = "x";
         s.load_error = "Model not found: x";
       },
       1, "error: load_model('x') failed: Model not found: x\n", true},
      {"transcription failure", good,
       [](FakeHeadlessServices& s, CliArgs&) { s.transcribe_error = "no speech"; }, 1,
       "error: transcribe failed: no speech\n", true},
      {"exception", good,
       [](FakeHeadlessServices& s, CliArgs&) {
         s.throw_in_transcribe = [] { throw std::runtime_error("boom"); };
       },
       1, "error: headless transcription panicked: boom\n", true},
      {"exception without text", good,
       [](FakeHeadlessServices& s, CliArgs&) { s.throw_in_transcribe = [] { throw 7; }; }, 1,
       "error: headless transcription panicked: unknown panic\n", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    core::ManualClock clock;
    FakeHeadlessServices services(clock);
    CliArgs args = transcribe(c.path);
    c.setup(services, args);
    std::ostringstream out, err;
    EXPECT_EQ(run_headless_guarded(args, services, HeadlessIo{out, err, clock}), c.status);
    EXPECT_EQ(err.str(), c.error);
    EXPECT_EQ(out.str(), "");
    EXPECT_EQ(services.loads.size(), c.loaded_once ? 1u : 0u);
    EXPECT_EQ(services.unloads, 1);
    EXPECT_FALSE(services.loaded);
  }
}

TEST(TranscriptionReportTest, WholeMillisecondsTruncateAndIgnoreABackwardClock) {
  const std::vector<std::pair<std::chrono::nanoseconds, std::uint64_t>> cases = {
      {0ns, 0}, {-5ms, 0}, {999999ns, 0}, {1ms, 1}, {250999us, 250}, {3s, 3000}};
  for (const auto& [elapsed, expected] : cases) {
    SCOPED_TRACE(elapsed.count());
    EXPECT_EQ(whole_milliseconds(elapsed), expected);
  }
}

}  // namespace
}  // namespace quorvel::shell::headless
