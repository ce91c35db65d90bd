// Model files whose counts were damaged, as the model-loading fuzzer wrote them: each load ends in
// the status of a bad file and a line that names the key, before anything is sized from the count.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <functional>
#include <iterator>
#include <stdexcept>
#include <string>

#include "cohere_fixture.h"
#include "funasr_nano_fixture.h"
#include "granite_nar_fixture.h"
#include "granite_speech_fixture.h"
#include "medasr_fixture.h"
#include "moonshine_fixture.h"
#include "parakeet_fixture.h"
#include "qwen3_asr_fixture.h"
#include "sensevoice_fixture.h"
#include "voxtral_realtime_fixture.h"
#include "support/temp_folder.h"
#include "testkit/cpu_backend.h"
#include "testkit/gguf_fixture.h"
#include "testkit/loaded_model.h"
#include "zelcor.h"

namespace zelcor {
namespace {

// Writes `fixture` with the UINT32 `key` set to `value`: the value follows the key's length, its bytes
// and the type word in the file.
void write_damaged(const testkit::GgufFixture& fixture, const std::string& path, const std::string& key,
                   uint32_t value) {
  fixture.write(path);
  std::ifstream in(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::string entry(8, '\0');
  for (size_t i = 0; i < 8; ++i) entry[i] = static_cast<char>((key.size() >> (8 * i)) & 0xFF);
  entry += key;
  entry += std::string("\x04\0\0\0", 4);  // GGUF_TYPE_UINT32
  const size_t at = bytes.find(entry);
  if (at == std::string::npos) throw std::runtime_error("no UINT32 key " + key);
  for (size_t i = 0; i < 4; ++i) bytes[at + entry.size() + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

testkit::GgufFixture parakeet_ctc() {
  parakeet::fixture::ParakeetFixtureSpec spec;
  spec.head = "ctc";
  return parakeet::fixture::make_parakeet_fixture(spec);
}

struct DamagedCount {
  const char* kind;
  std::function<testkit::GgufFixture()> fixture;
  const char* key;
  uint32_t value;
  const char* logged;
};

TEST(DamagedCountTest, ALoadRefusesACountTheFileCannotBack) {
  ASSERT_NE(testkit::cpu_buffer_type(), nullptr) << "the backend modules load before log lines are recorded";
  const auto cohere = [] { return cohere::fixture::make_cohere_fixture({}); };
  const auto medasr = [] { return medasr::fixture::make_medasr_fixture({}); };
  const auto moonshine = [] { return moonshine::fixture::make_moonshine_fixture({}); };
  const auto parakeet_tdt = [] { return parakeet::fixture::make_parakeet_fixture({}); };
  const auto qwen3_asr = [] { return qwen3_asr::fixture::make_qwen3_asr_fixture({}).file; };
  const auto sensevoice = [] { return sensevoice::fixture::make_sensevoice_fixture({}); };
  const auto funasr_nano = [] { return funasr_nano::fixture::make_funasr_nano_fixture({}).file; };
  const auto granite_speech = [] { return granite::fixture::make_granite_speech_fixture({}).file; };
  const auto granite_nar = [] { return granite_nar::fixture::make_granite_nar_fixture({}).gguf; };
  const auto voxtral_realtime = [] { return voxtral_realtime::fixture::make_voxtral_realtime_fixture({}).file; };
  const DamagedCount cases[] = {
      {"encoder layers", cohere, "stt.cohere.encoder.n_layers", 0x7FFFFFFF,
       "cohere: stt.cohere.encoder.n_layers=2147483647 is more than the 151 tensors of the file"},
      {"decoder layers", cohere, "stt.cohere.decoder.n_layers", 152,
       "cohere: stt.cohere.decoder.n_layers=152 is more than the 151 tensors of the file"},
      {"no layers", medasr, "stt.medasr.encoder.n_layers", 0,
       "medasr: encoder.n_layers must be at least 1, got 0"},
      {"layers read in sequence", moonshine, "stt.moonshine.decoder.n_layers", 0x100000,
       "moonshine: stt.moonshine.decoder.n_layers=1048576 is more than the 50 tensors of the file"},
      {"predictor layers", parakeet_tdt, "stt.parakeet.predictor.n_layers", 0x7FFFFFFF,
       "parakeet: stt.parakeet.predictor.n_layers=2147483647 is more than the 100 tensors of the file"},
      {"blocks", sensevoice, "stt.sensevoice.encoder.n_blocks", 0x10000,
       "sensevoice: stt.sensevoice.encoder.n_blocks=65536 is more than the 61 tensors of the file"},
      {"mel bands", parakeet_ctc, "stt.frontend.num_mels", 0x10000,
       "MelFrontend: num_mels=65536 bands x the 257 bins of n_fft=512 make more than the 1048576 values"},
      {"FFT size", qwen3_asr, "stt.frontend.n_fft", 0x7FFFFFFF,
       "MelFrontend: n_fft=2147483647 has the odd factor 2147483647, more than the 1024"},
      {"frame length", sensevoice, "stt.frontend.win_length", 0x100000,
       "KaldiFbank: n_mels=8 bands x the 524289 bins of frame_length=1048576 make more than"},
      {"vocabulary at the end of the range", parakeet_tdt, "stt.parakeet.predictor.vocab", 0x7FFFFFFF,
       "parakeet: tensor \"pred.embed.weight\" shape mismatch: expected ne[1]=2147483647, got 13"},
      {"mel bins at the end of the range", qwen3_asr, "stt.qwen3_asr.encoder.num_mel_bins", 0x7FFFFFFF,
       "qwen3_asr: tensor \"enc.conv_out.weight\" shape mismatch: expected ne[0]=1073741824, got 8"},
      {"rotary sections at the end of the range", qwen3_asr, "stt.qwen3_asr.decoder.rope_mrope_section_h",
       0x7FFFFFFF, "qwen3_asr: mrope_section t+h+w (2147483650)"},
      {"adaptor blocks", funasr_nano, "stt.funasr_nano.adaptor.n_blocks", 0x7FFFFFFF,
       "stt.funasr_nano.adaptor.n_blocks=2147483647 is more than the"},
      {"language-model layers", granite_speech, "stt.granite.decoder.n_layers", 0x7FFFFFFF,
       "stt.granite.decoder.n_layers=2147483647 is more than the"},
      {"text layers", granite_nar, "stt.granite_nar.text.n_layers", 0x7FFFFFFF,
       "stt.granite_nar.text.n_layers=2147483647 is more than the"},
      {"encoder layers of a streaming decoder", voxtral_realtime, "stt.voxtral_realtime.encoder.n_layers",
       0x7FFFFFFF, "stt.voxtral_realtime.encoder.n_layers=2147483647 is more than the"},
  };
  for (const DamagedCount& c : cases) {
    SCOPED_TRACE(c.kind);
    const std::string path = ::quorvel::test_support::process_temp_path("zelcor_damaged_count.gguf");
    write_damaged(c.fixture(), path, c.key, c.value);
    zelcor_model_load_params params;
    zelcor_model_load_params_init(&params);
    params.backend = ZELCOR_BACKEND_CPU;
    zelcor_model* model = nullptr;
    testkit::LogCapture log;
    EXPECT_EQ(zelcor_model_load_file(path.c_str(), &params, &model), ZELCOR_ERR_GGUF_LOAD);
    EXPECT_EQ(model, nullptr);
    EXPECT_TRUE(log.contains(c.logged)) << testing::PrintToString(log.lines());
    zelcor_model_free(model);
  }
}

}  // namespace
}  // namespace zelcor
