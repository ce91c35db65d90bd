#pragma once

// A SenseVoice model, or its FunASR Nano variant, from a folder with "model(.int8).onnx" and
// "tokens.txt": filter-bank features stacked to a low frame rate, one run, greedy CTC.

#include <cstdint>
#include <filesystem>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "decode/token_table.h"
#include "frame/session.h"
#include "frame/wrap_error.h"

namespace quorvel::onnx {

struct SenseVoiceModel {
  OnnxSession session;
  std::vector<std::string> input_names;
  // Base64-decoded for FunASR Nano.
  TokenTable tokens;
  std::int32_t blank_id = 0;
  std::int32_t lfr_window_size = 7;
  std::int32_t lfr_window_shift = 6;
  std::int32_t with_itn = 14;
  std::int32_t without_itn = 15;
  // Language code → id fed to the network; empty for FunASR Nano.
  std::map<std::string, std::int32_t> language_ids;
  std::vector<float> neg_mean;
  std::vector<float> inv_stddev;
  bool normalize_samples = false;
  bool is_nano = false;

  static WrapResult<SenseVoiceModel> load(const std::filesystem::path& folder);

  // `samples`: mono 16 kHz. `language` "" or "auto" lets the model detect it, otherwise it must
  // be in `language_ids`; FunASR Nano ignores `language` and `use_itn`. Segments hold one token
  // each, with its word mark kept.
  WrapResult<TranscriptionResult> transcribe(std::span<const float> samples, std::string_view language,
                                             bool use_itn);
};

}  // namespace quorvel::onnx
