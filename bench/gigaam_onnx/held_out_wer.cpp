#include "held_out_wer.h"

#include <sndfile.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "runners.h"
#include "word_errors.h"

namespace zelcor::bench {
namespace {

constexpr int kSampleRate = 16000;

std::vector<float> read_wav(const std::string& path) {
  SF_INFO info{};
  SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
  if (f == nullptr) return {};
  std::vector<float> samples;
  if (info.channels == 1 && info.samplerate == kSampleRate && info.frames > 0) {
    samples.resize(static_cast<size_t>(info.frames));
    samples.resize(static_cast<size_t>(sf_readf_float(f, samples.data(), info.frames)));
  }
  sf_close(f);
  return samples;
}


}  // namespace

std::vector<HeldOutUtterance> held_out_sentences(const std::string& speech_script, const std::string& dir,
                                                 int count, int seed) {
  const std::string manifest = dir + "/manifest.tsv";
  if (!std::filesystem::exists(manifest)) {
    const std::string cmd = "/usr/bin/python3 '" + speech_script + "' --out '" + dir + "' --count " +
                            std::to_string(count) + " --seed " + std::to_string(seed) + " --voices held-out >&2";
    if (std::system(cmd.c_str()) != 0) return {};
  }
  std::vector<HeldOutUtterance> sentences;
  std::ifstream in(manifest);
  for (std::string line; std::getline(in, line);) {
    const size_t tab = line.find('\t');
    if (tab == std::string::npos) return {};
    HeldOutUtterance u{read_wav(dir + "/" + line.substr(0, tab)), line.substr(tab + 1)};
    if (u.audio.empty()) return {};
    sentences.push_back(std::move(u));
  }
  if (sentences.size() != static_cast<size_t>(count)) return {};
  return sentences;
}


bool print_held_out_wer(Ort::Env& env, const std::vector<HeldOutModel>& models,
                        const std::vector<HeldOutUtterance>& sentences) {
  if (models.empty() || models.front().onnx) return false;
  std::vector<std::unique_ptr<OursRunner>> ours;
  std::vector<std::unique_ptr<OrtRunner>> ort;
  for (const HeldOutModel& m : models) {
    if (m.onnx) {
      ort.push_back(std::make_unique<OrtRunner>(env, m.path, 1));
      continue;
    }
    ours.push_back(std::make_unique<OursRunner>(m.path, 1));
    if (!ours.back()->ok()) {
      std::fprintf(stderr, "could not load %s\n", m.path.c_str());
      return false;
    }
  }
  std::vector<quorvel::tiny_gigaam::WordErrors> totals(models.size());
  for (const HeldOutUtterance& u : sentences) {
    size_t next_ours = 0;
    size_t next_ort = 0;
    for (size_t i = 0; i < models.size(); ++i) {
      std::string text;
      if (models[i].onnx) {
        OrtRunner& r = *ort[next_ort++];
        r.run(ours.front()->mel(), ours.front()->mel_bands(), true);
        text = ours.front()->text_of(greedy_ctc(r.log_probs(), r.classes(), r.classes() - 1));
      } else {
        OursRunner& r = *ours[next_ours++];
        if (r.run(u.audio) < 0) return false;
        text = r.text();
      }
      const quorvel::tiny_gigaam::WordErrors e = quorvel::tiny_gigaam::word_errors(u.text, text);
      totals[i].errors += e.errors;
      totals[i].words += e.words;
    }
  }
  for (size_t i = 0; i < models.size(); ++i) {
    std::printf("# held-out WER %-18s %6.2f%% (%zu errors in %zu words, %zu sentences)\n", models[i].label.c_str(),
                100.0 * totals[i].rate(), totals[i].errors, totals[i].words, sentences.size());
  }
  return true;
}

}  // namespace zelcor::bench
