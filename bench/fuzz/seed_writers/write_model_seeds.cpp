// Writes the seed corpus of model_load_fuzz and gguf_head_fuzz into the folder given as the only
// argument: a tiny model of every architecture the engine registers, written by that
// architecture's fixture tool, and a legacy Whisper ".bin". An architecture without a seed here
// fails the run, so that a newly registered one is fuzzed from the start. Each GGUF file is cut after its
// tensor directory (the fuzzer fills the data section in), so mutations land in the header, the
// keys and the directory.
#include <cstdio>
#include <exception>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include <gguf.h>

#include "canary_fixture.h"
#include "canary_qwen_fixture.h"
#include "cohere_fixture.h"
#include "core/model/arch_ops.h"
#include "funasr_nano_fixture.h"
#include "gigaam_fixture.h"
#include "granite5_ctc_fixture.h"
#include "granite_nar_fixture.h"
#include "granite_speech_fixture.h"
#include "medasr_fixture.h"
#include "models/models.h"
#include "moonshine_fixture.h"
#include "moonshine_streaming_fixture.h"
#include "moss_fixture.h"
#include "parakeet_fixture.h"
#include "qwen3_asr_fixture.h"
#include "sensevoice_fixture.h"
#include "sortformer_fixture.h"
#include "testkit/gguf_fixture.h"
#include "voxtral_fixture.h"
#include "voxtral_realtime_fixture.h"
#include "whisper_fixture.h"

namespace fs = std::filesystem;
using zelcor::testkit::GgufFixture;

namespace {

// Whisper's token embedding has a row for each of its 51865 ids, hence a narrow model.
zelcor::whisper::fixture::WhisperFixtureSpec narrow_whisper() {
  zelcor::whisper::fixture::WhisperFixtureSpec spec;
  spec.enc_n_layers = spec.dec_n_layers = 1;
  spec.d_model = 8;
  spec.ffn_dim = 32;
  spec.max_source_positions = 16;
  spec.max_target_positions = 16;
  spec.matrix_type = GGML_TYPE_F16;
  return spec;
}

// The GGUF seed declares a one-second window (100 frames, 50 encoder positions), so that a run pads
// the fuzzer's short clip to one second, not thirty; the legacy layout has no window keys.
zelcor::whisper::fixture::WhisperFixtureSpec one_second_whisper() {
  zelcor::whisper::fixture::WhisperFixtureSpec spec = narrow_whisper();
  spec.window_samples = 16000;
  spec.window_frames = 100;
  spec.max_source_positions = 50;
  return spec;
}

// A seed file: the architecture it is a model of and the name it is written under.
struct GgufSeed {
  const char* architecture;
  const char* name;
  std::function<GgufFixture()> make;
};

std::vector<GgufSeed> gguf_seeds() {
  using namespace zelcor;
  return {
      {"canary", "canary", [] { return canary::fixture::make_canary_fixture({}); }},
      {"canary_qwen", "canary_qwen", [] { return canary_qwen::fixture::make_canary_qwen_fixture({}); }},
      {"cohere_asr", "cohere", [] { return cohere::fixture::make_cohere_fixture({}); }},
      {"funasr_nano", "funasr_nano", [] { return funasr_nano::fixture::make_funasr_nano_fixture({}).file; }},
      {"gigaam", "gigaam_ctc", [] { return gigaam::fixture::make_gigaam_fixture({}); }},
      {"gigaam", "gigaam_rnnt",
       [] {
         gigaam::fixture::GigaamFixtureSpec spec;
         spec.head_kind = "rnnt";
         return gigaam::fixture::make_gigaam_fixture(spec);
       }},
      {"granite_speech", "granite_speech",
       [] { return granite::fixture::make_granite_speech_fixture({}).file; }},
      {"granite_speech5_ctc", "granite_speech5_ctc",
       [] { return granite5_ctc::fixture::make_granite5_ctc_fixture({}); }},
      {"granite_speech_nar", "granite_speech_nar",
       [] { return granite_nar::fixture::make_granite_nar_fixture({}).gguf; }},
      {"medasr", "medasr", [] { return medasr::fixture::make_medasr_fixture({}); }},
      {"moonshine", "moonshine_q8_0",
       [] {
         moonshine::fixture::MoonshineFixtureSpec spec;
         spec.matrix_type = GGML_TYPE_Q8_0;
         return moonshine::fixture::make_moonshine_fixture(spec);
       }},
      {"moonshine_streaming", "moonshine_streaming",
       [] { return moonshine_streaming::fixture::make_moonshine_streaming_fixture({}); }},
      {"moss", "moss", [] { return moss::fixture::make_moss_fixture({}).file; }},
      {"parakeet", "parakeet_tdt", [] { return parakeet::fixture::make_parakeet_fixture({}); }},
      {"parakeet", "parakeet_ctc",
       [] {
         parakeet::fixture::ParakeetFixtureSpec spec;
         spec.head = "ctc";
         return parakeet::fixture::make_parakeet_fixture(spec);
       }},
      {"qwen3_asr", "qwen3_asr", [] { return qwen3_asr::fixture::make_qwen3_asr_fixture({}).file; }},
      {"sensevoice", "sensevoice", [] { return sensevoice::fixture::make_sensevoice_fixture({}); }},
      {"sortformer", "sortformer", [] { return sortformer::fixture::make_sortformer_fixture({}); }},
      {"voxtral", "voxtral", [] { return voxtral::fixture::make_voxtral_fixture({}).file; }},
      {"voxtral_realtime", "voxtral_realtime",
       [] { return voxtral_realtime::fixture::make_voxtral_realtime_fixture({}).file; }},
      {"whisper", "whisper", [] { return whisper::fixture::make_whisper_fixture(one_second_whisper()); }},
  };
}

// Cuts a written GGUF file where its data section begins.
bool cut_after_directory(const fs::path& path) {
  gguf_init_params params{};
  params.no_alloc = true;
  gguf_context* ctx = gguf_init_from_file(path.c_str(), params);
  if (ctx == nullptr) return false;
  const size_t data_offset = gguf_get_data_offset(ctx);
  gguf_free(ctx);
  fs::resize_file(path, data_offset);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
    return 2;
  }
  const fs::path folder = argv[1];
  std::set<std::string> seeded;
  for (const GgufSeed& seed : gguf_seeds()) seeded.insert(seed.architecture);
  for (const zelcor::arch_ops* ops : zelcor::built_in_architectures()) {
    if (seeded.contains(ops->name)) continue;
    std::fprintf(stderr, "%s: no seed for the architecture %s: add its fixture here\n", argv[0], ops->name);
    return 1;
  }
  try {
    fs::create_directories(folder);
    for (const GgufSeed& seed : gguf_seeds()) {
      const fs::path path = folder / (std::string(seed.name) + ".gguf");
      seed.make().write(path.string());
      if (!cut_after_directory(path)) {
        std::fprintf(stderr, "%s: ggml cannot read the written %s\n", argv[0], path.c_str());
        return 1;
      }
    }
    // The legacy file holds its tensors' data between their headers, so it stays whole.
    zelcor::whisper::fixture::make_legacy_whisper_fixture(narrow_whisper())
        .write((folder / "whisper_legacy.bin").string());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s\n", argv[0], e.what());
    return 1;
  }
  return 0;
}
