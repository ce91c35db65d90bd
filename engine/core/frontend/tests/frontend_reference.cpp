#include "frontend_reference.h"

#include <cstdint>
#include <fstream>
#include <sstream>

#include "scratch_dir.h"

namespace zelcor::test {

namespace {

using Settings = std::map<std::string, std::string>;

ReferenceMatrix run_reference(const std::string& mode, const Settings& settings, const ScratchDir& dir,
                              const std::vector<float>& samples) {
  {
    std::ofstream config(dir.file("config.txt"));
    for (const auto& [key, value] : settings) config << key << '=' << value << '\n';
  }
  write_floats(dir.file("input.f32"), samples);
  const std::string script = std::string(QUORVEL_TEST_SOURCE_DIR) + "/frontend_reference.py";
  run_command("/usr/bin/python3 '" + script + "' " + mode + " '" + dir.file("config.txt").string() + "' '" +
              dir.file("input.f32").string() + "' '" + dir.file("output.f64").string() + "'");

  ReferenceMatrix matrix;
  std::ifstream in(dir.file("output.f64"), std::ios::binary);
  int64_t shape[2] = {0, 0};
  in.read(reinterpret_cast<char*>(shape), sizeof(shape));
  matrix.rows = static_cast<size_t>(shape[0]);
  matrix.cols = static_cast<size_t>(shape[1]);
  matrix.values.resize(matrix.rows * matrix.cols);
  in.read(reinterpret_cast<char*>(matrix.values.data()),
          static_cast<std::streamsize>(matrix.values.size() * sizeof(double)));
  return matrix;
}

std::string number(double value) {
  std::ostringstream text;
  text.precision(17);
  text << value;
  return text.str();
}

std::string table_path(const ScratchDir& dir, const std::string& name, const std::vector<float>& values) {
  if (values.empty()) return "";
  write_floats(dir.file(name), values);
  return dir.file(name).string();
}

Settings mel_settings(const MelFrontendConfig& c, const ScratchDir& dir, int n_frames_wanted) {
  return {{"sample_rate", std::to_string(c.sample_rate)},
          {"num_mels", std::to_string(c.num_mels)},
          {"n_fft", std::to_string(c.n_fft)},
          {"win_length", std::to_string(c.win_length)},
          {"hop_length", std::to_string(c.hop_length)},
          {"pre_emphasis", number(c.pre_emphasis)},
          {"f_min", number(c.f_min)},
          {"f_max", number(c.f_max)},
          {"pad_mode", c.pad_mode},
          {"window", c.window},
          {"normalize", c.normalize},
          {"global_log_mel_max", number(c.global_log_mel_max)},
          {"log_floor", number(c.log_floor)},
          {"frames_ceil", c.frames_ceil ? "1" : "0"},
          {"n_frames_wanted", std::to_string(n_frames_wanted)},
          {"mel_filterbank", table_path(dir, "filterbank.f32", c.mel_filterbank)},
          {"window_table", table_path(dir, "window.f32", c.window_table)}};
}

}  // namespace

ReferenceMatrix reference_mel(const MelFrontendConfig& config, const std::vector<float>& samples,
                              int n_frames_wanted) {
  ScratchDir dir;
  return run_reference("mel", mel_settings(config, dir, n_frames_wanted), dir, samples);
}

ReferenceMatrix reference_slaney(const MelFrontendConfig& config) {
  ScratchDir dir;
  return run_reference("slaney", mel_settings(config, dir, 0), dir, {});
}

ReferenceMatrix reference_kaldi(const KaldiFbankConfig& c, const std::vector<float>& samples) {
  ScratchDir dir;
  const Settings settings = {{"n_mels", std::to_string(c.n_mels)},
                             {"sample_rate", std::to_string(c.sample_rate)},
                             {"frame_length", std::to_string(c.frame_length)},
                             {"frame_shift", std::to_string(c.frame_shift)},
                             {"lfr_m", std::to_string(c.lfr_m)},
                             {"lfr_n", std::to_string(c.lfr_n)},
                             {"out_dim", std::to_string(c.out_dim)},
                             {"scale_to_int16", c.scale_to_int16 ? "1" : "0"},
                             {"apply_cmvn", c.apply_cmvn ? "1" : "0"},
                             {"cmvn_shift", table_path(dir, "shift.f32", c.cmvn_shift)},
                             {"cmvn_scale", table_path(dir, "scale.f32", c.cmvn_scale)}};
  return run_reference("kaldi", settings, dir, samples);
}

}  // namespace zelcor::test
