#include "managers/model/builtin_models.h"

#include <string>

namespace quorvel::managers {
namespace {

using catalog::EngineType;
using catalog::ModelInfo;

const std::vector<std::string>& whisper_languages() {
  static const std::vector<std::string> codes = {
      "en", "zh", "de", "es", "ru", "ko", "fr", "ja", "pt",  "tr", "pl", "ca", "nl", "ar", "sv", "it", "id",
      "hi", "fi", "vi", "he", "uk", "el", "ms", "cs", "ro",  "da", "hu", "ta", "no", "th", "ur", "hr", "bg",
      "lt", "la", "mi", "ml", "cy", "sk", "te", "fa", "lv",  "bn", "sr", "az", "sl", "kn", "et", "mk", "br",
      "eu", "is", "hy", "ne", "mn", "bs", "kk", "sq", "sw",  "gl", "mr", "pa", "si", "km", "sn", "yo", "so",
      "af", "oc", "ka", "be", "tg", "sd", "gu", "am", "yi",  "lo", "uz", "fo", "ht", "ps", "tk", "nn", "mt",
      "sa", "lb", "my", "bo", "tl", "mg", "as", "tt", "haw", "ln", "ha", "ba", "jw", "su", "yue"};
  return codes;
}

const std::vector<std::string>& european_languages() {
  static const std::vector<std::string> codes = {"bg", "hr", "cs", "da", "nl", "en", "et", "fi", "fr",
                                                 "de", "el", "hu", "it", "lv", "lt", "mt", "pl", "pt",
                                                 "ro", "sk", "sl", "es", "sv", "ru", "uk"};
  return codes;
}

struct Row {
  const char* id;
  const char* name;
  const char* description;
  const char* filename;
  const char* path;
  std::uint64_t size_mb;
  float accuracy;
  float speed;
  EngineType engine;
  bool translation;
  bool recommended;
  bool language_selection;
  bool language_detection;
  std::vector<std::string> languages;
};

ModelInfo to_model(const Row& row, std::string_view mirror_base) {
  const std::string path = row.path;
  ModelInfo model;
  model.id = row.id;
  model.name = row.name;
  model.description = row.description;
  model.filename = row.filename;
  // The digests of the mirror's files are not known to this build, so none is stored.
  model.source = catalog::UrlSource{mirror_base.empty() ? std::string() : std::string(mirror_base) + path, std::nullopt};
  model.size_mb = row.size_mb;
  model.is_directory = path.ends_with(".tar.gz");
  model.engine_type = row.engine;
  model.accuracy_score = row.accuracy;
  model.speed_score = row.speed;
  model.supports_translation = row.translation;
  model.is_recommended = row.recommended;
  model.supported_languages = row.languages;
  model.supports_language_selection = row.language_selection;
  model.supports_language_detection = row.language_detection;
  return model;
}

}  // namespace

std::vector<ModelInfo> builtin_models(std::string_view mirror_base) {
  const auto& whisper = whisper_languages();
  const auto& europe = european_languages();
  const std::vector<std::string> en = {"en"};
  const Row rows[] = {
      {"small", "Whisper Small", "Fast and fairly accurate.", "ggml-small.bin", "/ggml-small.bin", 465, 0.60f,
       0.85f, EngineType::ZelcorEngine, true, false, true, true, whisper},
      {"medium", "Whisper Medium", "Good accuracy, medium speed", "whisper-medium-q4_1.bin",
       "/whisper-medium-q4_1.bin", 469, 0.75f, 0.60f, EngineType::ZelcorEngine, true, false, true, true,
       whisper},
      {"turbo", "Whisper Turbo", "Balanced accuracy and speed.", "ggml-large-v3-turbo.bin",
       "/ggml-large-v3-turbo.bin", 1549, 0.80f, 0.40f, EngineType::ZelcorEngine, false, false, true, true,
       whisper},
      {"large", "Whisper Large", "Good accuracy, but slow.", "ggml-large-v3-q5_0.bin",
       "/ggml-large-v3-q5_0.bin", 1031, 0.85f, 0.30f, EngineType::ZelcorEngine, true, false, true, true,
       whisper},
      {"breeze-asr", "Breeze ASR", "Optimized for Taiwanese Mandarin. Code-switching support.",
       "breeze-asr-q5_k.bin", "/breeze-asr-q5_k.bin", 1030, 0.85f, 0.35f, EngineType::ZelcorEngine, false,
       false, true, true, whisper},
      {"parakeet-tdt-0.6b-v2", "Parakeet V2", "English only. The best model for English speakers.",
       "parakeet-tdt-0.6b-v2-int8", "/parakeet-v2-int8.tar.gz", 451, 0.85f, 0.85f, EngineType::Parakeet,
       false, false, false, true, en},
      {"parakeet-tdt-0.6b-v3", "Parakeet V3", "Fast and accurate. Supports 25 European languages.",
       "parakeet-tdt-0.6b-v3-int8", "/parakeet-v3-int8.tar.gz", 456, 0.80f, 0.85f, EngineType::Parakeet,
       false, true, false, true, europe},
      {"moonshine-base", "Moonshine Base", "Very fast, English only. Handles accents well.", "moonshine-base",
       "/moonshine-base.tar.gz", 55, 0.70f, 0.90f, EngineType::Moonshine, false, false, false, true, en},
      {"moonshine-tiny-streaming-en", "Moonshine V2 Tiny", "Ultra-fast, English only",
       "moonshine-tiny-streaming-en", "/moonshine-tiny-streaming-en.tar.gz", 31, 0.55f, 0.95f,
       EngineType::MoonshineStreaming, false, false, false, true, en},
      {"moonshine-small-streaming-en", "Moonshine V2 Small",
       "Fast, English only. Good balance of speed and accuracy.", "moonshine-small-streaming-en",
       "/moonshine-small-streaming-en.tar.gz", 99, 0.65f, 0.90f, EngineType::MoonshineStreaming, false, false,
       false, true, en},
      {"moonshine-medium-streaming-en", "Moonshine V2 Medium", "English only. High quality.",
       "moonshine-medium-streaming-en", "/moonshine-medium-streaming-en.tar.gz", 192, 0.75f, 0.80f,
       EngineType::MoonshineStreaming, false, false, false, true, en},
      {"sense-voice-int8",
       "SenseVoice",
       "Very fast. Chinese, English, Japanese, Korean, Cantonese.",
       "sense-voice-int8",
       "/sense-voice-int8.tar.gz",
       152,
       0.65f,
       0.95f,
       EngineType::SenseVoice,
       false,
       false,
       true,
       true,
       {"zh", "en", "yue", "ja", "ko"}},
      {"gigaam-v3-e2e-ctc",
       "GigaAM v3",
       "Russian speech recognition. Fast and accurate.",
       "giga-am-v3-int8",
       "/giga-am-v3-int8.tar.gz",
       151,
       0.85f,
       0.75f,
       EngineType::GigaAM,
       false,
       false,
       false,
       true,
       {"ru"}},
      {"canary-180m-flash",
       "Canary 180M Flash",
       "Very fast. English, German, Spanish, French. Supports translation.",
       "canary-180m-flash",
       "/canary-180m-flash.tar.gz",
       146,
       0.75f,
       0.85f,
       EngineType::Canary,
       true,
       false,
       true,
       false,
       {"en", "de", "es", "fr"}},
      {"canary-1b-v2", "Canary 1B v2", "Accurate multilingual. 25 European languages. Supports translation.",
       "canary-1b-v2", "/canary-1b-v2.tar.gz", 691, 0.85f, 0.70f, EngineType::Canary, true, false, true,
       false, europe},
      {"cohere-int8",
       "Cohere",
       "A large, slower, but very accurate multilingual model.",
       "cohere-int8",
       "/cohere-int8.tar.gz",
       1708,
       0.90f,
       0.60f,
       EngineType::Cohere,
       false,
       false,
       true,
       true,
       {"en", "fr", "de", "it", "es", "pt", "el", "nl", "pl", "zh", "ja", "ko", "vi", "ar"}},
  };
  std::vector<ModelInfo> models;
  for (const Row& row : rows) models.push_back(to_model(row, mirror_base));
  return models;
}

}  // namespace quorvel::managers
