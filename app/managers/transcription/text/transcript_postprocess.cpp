#include "managers/transcription/text/transcript_postprocess.h"

#include <exception>
#include <utility>

#include "managers/transcription/text/chinese_variant.h"
#include "managers/transcription/text/custom_word_correction.h"
#include "managers/transcription/text/filler_word_removal.h"
#include "managers/transcription/text/repetition_collapse.h"
#include "managers/transcription/text/text_log.h"
#include "managers/transcription/text/whitespace_cleanup.h"

namespace quorvel::managers::transcription {

namespace {

bool wants_text_detection(const settings::AppSettings& settings) {
  return settings.chinese_script != settings::ChineseScript::AsTranscribed ||
         (settings.filler_word_removal_enabled && !settings.custom_filler_words);
}

std::string run_filters(std::string_view raw, const settings::AppSettings& settings, bool custom_words_as_prompt,
                        LanguageSource source, const std::vector<std::string>& model_languages,
                        const PostprocessServices& services) {
  if (source.kind == LanguageSource::Kind::Unknown && wants_text_detection(settings)) {
    if (auto detected = services.detector.detect(raw, model_languages)) {
      kTextLog.debug("Text-based language detection resolved '{}'", *detected);
      source = LanguageSource::text_detected(std::move(*detected));
    }
  }
  const auto language = source.output_language();

  std::string text(raw);
  if (settings.chinese_script != settings::ChineseScript::AsTranscribed && language) {
    const auto variant = chinese_variant(*language);
    if (variant != ChineseVariant::NotChinese) {
      text = services.converters.convert(text, variant == ChineseVariant::Cantonese, settings.chinese_script);
    }
  }
  if (!settings.custom_words.empty() && !custom_words_as_prompt) {
    text = correct_custom_words(text, settings.custom_words, settings.word_correction_threshold);
  }
  if (settings.filler_word_removal_enabled) text = remove_filler_words(text, settings.custom_filler_words, language);
  text = collapse_repetitions(text);
  return clean_whitespace(text);
}

void log_fault(std::string_view message) {
  kTextLog.error("Optional transcription text post-processing panicked: {}; using the raw transcription", message);
}

}  // namespace

PostprocessServices default_postprocess_services() {
  return {default_text_language_detector(), process_script_converters()};
}

std::string postprocess_transcription(std::string_view text, const settings::AppSettings& settings,
                                      bool custom_words_as_prompt, const LanguageSource& source,
                                      const std::vector<std::string>& model_languages) {
  return postprocess_transcription(text, settings, custom_words_as_prompt, source, model_languages,
                                   default_postprocess_services());
}

std::string postprocess_transcription(std::string_view text, const settings::AppSettings& settings,
                                      bool custom_words_as_prompt, const LanguageSource& source,
                                      const std::vector<std::string>& model_languages,
                                      const PostprocessServices& services) {
  try {
    return run_filters(text, settings, custom_words_as_prompt, source, model_languages, services);
  } catch (const std::exception& fault) {
    log_fault(fault.what());
  } catch (...) {
    log_fault("unknown error");
  }
  return std::string(text);
}

}  // namespace quorvel::managers::transcription
