#include "tiny_gigaam_support.h"

#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>

#include <sndfile.h>

#include "testing/prerequisites.h"

extern char** environ;

namespace quorvel::tiny_gigaam {
namespace {

constexpr int kSampleRate = 16000;
constexpr int64_t kFrameMs = 40;

std::string id_at_frame_list(const std::vector<int32_t>& ids, const std::vector<int64_t>& frames) {
  std::string text;
  for (size_t i = 0; i < ids.size(); ++i) {
    text += (i > 0 ? " " : "") + std::to_string(ids[i]) + "@" + std::to_string(frames[i]);
  }
  return "[" + text + "]";
}


// Runs a program with its arguments (no shell) and returns its exit status, -1 when it could not run.
int run_program(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return -1;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

const char* head_name(Head head) { return head == Head::kCtc ? "ctc" : "rnnt"; }

void PrintTo(Head head, std::ostream* os) { *os << head_name(head); }

std::filesystem::path fixture_dir() { return TINY_GIGAAM_FIXTURE_DIR; }

std::filesystem::path model_path(Head head) {
  return fixture_dir() / ("tiny-gigaam-" + std::string(head_name(head)) + ".gguf");
}

std::filesystem::path reference_dir(Head head) {
  return fixture_dir() / (head == Head::kCtc ? "reference" : "reference-rnnt");
}

std::vector<float> read_wav(const std::filesystem::path& path) {
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  if (file == nullptr) return {};
  std::vector<float> samples;
  if (info.channels == 1 && info.samplerate == kSampleRate && info.frames > 0) {
    samples.resize(static_cast<size_t>(info.frames));
    const sf_count_t n = sf_readf_float(file, samples.data(), info.frames);
    samples.resize(static_cast<size_t>(std::max<sf_count_t>(n, 0)));
  }
  sf_close(file);
  return samples;
}

std::vector<float> read_f32(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return {};
  const auto bytes = static_cast<size_t>(in.tellg());
  std::vector<float> values(bytes / sizeof(float));
  in.seekg(0);
  in.read(reinterpret_cast<char*>(values.data()),
          static_cast<std::streamsize>(values.size() * sizeof(float)));
  if (!in) return {};
  return values;
}

std::optional<std::string> missing_synthesis_tools() { return platform::testing::missing_tools({"espeak-ng", "sox"}); }

std::vector<Utterance> synthesize_held_out(const std::filesystem::path& out_dir, int count, int seed,
                                           int pad_ms, int snr_db) {
  std::vector<std::string> args = {"/usr/bin/python3", TINY_GIGAAM_SPEECH_SCRIPT, "--out", out_dir.string(),
                                   "--count", std::to_string(count), "--seed", std::to_string(seed),
                                   "--voices", "held-out", "--pad-ms", std::to_string(pad_ms)};
  if (snr_db > 0) args.insert(args.end(), {"--condition", "noisy", "--snr-db", std::to_string(snr_db)});
  const int status = run_program(args);
  if (status != 0) return {};
  std::vector<Utterance> utterances;
  std::ifstream manifest(out_dir / "manifest.tsv");
  for (std::string line; std::getline(manifest, line);) {
    const size_t tab = line.find('\t');
    if (tab == std::string::npos) return {};
    utterances.push_back({out_dir / line.substr(0, tab), line.substr(tab + 1)});
  }
  return utterances;
}

TempDir::TempDir(const std::string& prefix) {
  std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "XXXXXX")).string();
  if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  if (!path_.empty()) std::filesystem::remove_all(path_, ec);
}

Recognizer::Recognizer(Head head, int n_threads) {
  zelcor_model_load_params params;
  zelcor_model_load_params_init(&params);
  params.backend = ZELCOR_BACKEND_CPU;
  load_status_ = zelcor_model_load_file(model_path(head).c_str(), &params, &model_);
  if (load_status_ != ZELCOR_OK) return;
  zelcor_session_params sp;
  zelcor_session_params_init(&sp);
  sp.n_threads = n_threads;
  load_status_ = zelcor_session_init(model_, &sp, &session_);
}

Recognizer::~Recognizer() {
  if (session_ != nullptr) zelcor_session_free(session_);
  if (model_ != nullptr) zelcor_model_free(model_);
}

zelcor_status Recognizer::run(const std::vector<float>& samples) {
  if (session_ == nullptr) return ZELCOR_ERR_INVALID_ARGUMENT;
  return zelcor_run(session_, samples.data(), static_cast<int>(samples.size()), nullptr);
}

std::string Recognizer::text() const {
  const char* text = session_ != nullptr ? zelcor_full_text(session_) : nullptr;
  return text != nullptr ? text : "";
}

std::vector<Token> Recognizer::tokens() const {
  std::vector<Token> tokens;
  const int n = session_ != nullptr ? zelcor_n_tokens(session_) : 0;
  for (int i = 0; i < n; ++i) {
    zelcor_token token;
    zelcor_token_init(&token);
    if (zelcor_get_token(session_, i, &token) != ZELCOR_OK) return {};
    tokens.push_back({token.id, token.t0_ms, token.t1_ms});
  }
  return tokens;
}

std::string token_mismatch(const std::vector<Token>& tokens, const std::vector<int32_t>& ids,
                           const std::vector<int64_t>& frames) {
  std::vector<int32_t> engine_ids;
  std::vector<int64_t> engine_frames;
  bool one_frame_each = true;
  for (const Token& t : tokens) {
    engine_ids.push_back(t.id);
    engine_frames.push_back(t.t0_ms / kFrameMs);
    one_frame_each = one_frame_each && t.t0_ms % kFrameMs == 0 && t.t1_ms == t.t0_ms + kFrameMs;
  }
  if (engine_ids == ids && engine_frames == frames && one_frame_each) return "";
  return "engine " + id_at_frame_list(engine_ids, engine_frames) +
         (one_frame_each ? "" : " (not one 40 ms frame each)") + ", reference " +
         id_at_frame_list(ids, frames);
}


}  // namespace quorvel::tiny_gigaam
