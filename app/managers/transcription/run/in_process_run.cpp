// The in-process branch of the transcription run: borrowing the engine from its slot, the
// family call, giving the engine back and recovering from an engine fault.

#include "managers/transcription/manager/manager_log.h"
#include "managers/transcription/manager/model_state_event.h"
#include "managers/transcription/manager/transcription_manager.h"
#include "managers/transcription/run/family_run.h"
#include "managers/transcription/run/panic_message.h"

namespace quorvel::managers::transcription {

using InProcessOutcome = core::Result<RunOutcome, TranscriptionError>;

InProcessOutcome TranscriptionManager::run_in_process(const std::string& model_id, const std::string& language,
                                                      const settings::AppSettings& settings,
                                                      const std::vector<float>& samples) {
  RunOutcome outcome;
  if (auto record = models_->get_model_info(model_id)) outcome.model_languages = record->supported_languages;

  std::lock_guard serialised(in_process_runs_);
  std::optional<LoadedEngine> borrowed;
  {
    auto slot = lock_engine();
    borrowed = std::move(slot->engine);
    slot->engine.reset();
    slot->borrowed = borrowed.has_value();
  }
  if (!borrowed) {
    return InProcessOutcome(
        TranscriptionError{"Model failed to load after auto-load attempt. Please check your model settings."});
  }

  const FamilyRunInput input{samples, language, settings.translate_to_english};
  std::optional<core::Result<FamilyRunOutput, std::string>> result;
  try {
    result.emplace(run_family(*borrowed, input));
  } catch (...) {
    const std::string what = panic_message(std::current_exception());
    borrowed.reset();
    return InProcessOutcome(recover_from_engine_fault(model_id, what));
  }
  return_engine(model_id, std::move(*borrowed));

  if (!*result) return InProcessOutcome(TranscriptionError{result->error()});
  FamilyRunOutput& family = result->value();
  outcome.text = std::move(family.text);
  outcome.requested_language = std::move(family.requested_language);
  outcome.translated = family.translated;
  return InProcessOutcome(std::move(outcome));
}

void TranscriptionManager::return_engine(const std::string& model_id, LoadedEngine engine) {
  std::optional<LoadedEngine> dropped;
  if (get_current_model() == model_id) {
    auto slot = lock_engine();
    slot->borrowed = false;
    // A reload of the same model during the run keeps the newer engine.
    if (slot->engine) {
      dropped = std::move(engine);
    } else {
      slot->engine = std::move(engine);
    }
  } else {
    kManagerLog.info("Model changed/unloaded during transcription; dropping stale engine (was '{}')", model_id);
    lock_engine()->borrowed = false;
    dropped = std::move(engine);
  }
}

TranscriptionError TranscriptionManager::recover_from_engine_fault(const std::string& model_id,
                                                                   const std::string& what) {
  kManagerLog.error("Transcription engine panicked: {}. Model has been unloaded.", what);
  {
    std::lock_guard lock(current_model_mutex_);
    // A model loaded by another thread meanwhile stays.
    if (current_model_id_ == model_id) current_model_id_.reset();
  }
  lock_engine()->borrowed = false;
  emit_model_state(app_, ModelStateEvent::unloaded("Engine panicked: " + what));
  return TranscriptionError{"Transcription engine panicked: " + what +
                            ". The model has been unloaded and will reload on next attempt."};
}

}  // namespace quorvel::managers::transcription
