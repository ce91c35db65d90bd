#pragma once

// Shared pieces of the tiny GigaAM tests and benchmark: the committed models and reference files,
// WAV reading, speech synthesis through the generator script, recognition through the C interface
// and word error rate.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "word_errors.h"
#include "zelcor.h"

namespace quorvel::tiny_gigaam {

// The two committed models share the vocabulary and the encoder layout; they differ in the head.
enum class Head { kCtc, kTransducer };

// "ctc" or "rnnt", as in the file names.
const char* head_name(Head head);
void PrintTo(Head head, std::ostream* os);

std::filesystem::path fixture_dir();
std::filesystem::path model_path(Head head = Head::kCtc);
// The PyTorch outputs stored for the model of `head`.
std::filesystem::path reference_dir(Head head);

// 16 kHz mono WAV samples scaled to [-1, 1); empty when the file cannot be read or has another format.
std::vector<float> read_wav(const std::filesystem::path& path);

// Little-endian float32 values of a raw file; empty when it cannot be read.
std::vector<float> read_f32(const std::filesystem::path& path);

struct Utterance {
  std::filesystem::path wav;
  std::string text;
};

// Runs the sentence generator for `count` sentences with the held-out voices into `out_dir`, each
// with a random lead and tail of silence or noise up to `pad_ms` long; with `snr_db` above zero the
// same sentences under white, pink or babble noise at that signal-to-noise ratio. Returns the
// utterances of its manifest, or none when the generator failed.
std::vector<Utterance> synthesize_held_out(const std::filesystem::path& out_dir, int count, int seed,
                                           int pad_ms = 0, int snr_db = 0);
// The programs the sentence generator runs (espeak-ng, sox) that are not installed, as one text.
std::optional<std::string> missing_synthesis_tools();

// A temporary directory removed with the object.
class TempDir {
 public:
  explicit TempDir(const std::string& prefix);
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// One token of a result: its id and its times.
struct Token {
  int32_t id = 0;
  int64_t t0_ms = 0;
  int64_t t1_ms = 0;
};

// A greedy transducer decision whose best and second-best joint logits lie closer than this could be
// decided either way by single-precision rounding, so a reference holding one cannot tell a fault
// from noise.
inline constexpr double kMinTransducerLogitMargin = 1e-2;

// Empty when `tokens` are the reference's `ids` at its encoder `frames`, each token one 40 ms frame
// long; otherwise both sequences as "id@frame" lists.
std::string token_mismatch(const std::vector<Token>& tokens, const std::vector<int32_t>& ids,
                           const std::vector<int64_t>& frames);

// A tiny model on the CPU with one session.
class Recognizer {
 public:
  explicit Recognizer(Head head = Head::kCtc, int n_threads = 1);
  ~Recognizer();
  Recognizer(const Recognizer&) = delete;
  Recognizer& operator=(const Recognizer&) = delete;

  zelcor_status load_status() const { return load_status_; }
  zelcor_status run(const std::vector<float>& samples);
  std::string text() const;
  // The tokens of the last run; empty when one could not be read.
  std::vector<Token> tokens() const;
  zelcor_session* session() const { return session_; }

 private:
  zelcor_status load_status_ = ZELCOR_ERR_INVALID_ARGUMENT;
  zelcor_model* model_ = nullptr;
  zelcor_session* session_ = nullptr;
};

}  // namespace quorvel::tiny_gigaam
