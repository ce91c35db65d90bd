#pragma once

// The finish of a stopped dictation, from the recorder's stop to the delivered text: it takes the
// session out of OrvanaState, stops the recording, obtains the transcript by the session's route
// (with its fallbacks), cleans it up (reusing a matching speculative clean-up), saves history,
// delivers the text, counts usage, records the session metrics, shows notices and sends
// "orvana-session-finished", "history-updated" and "usage-updated". A cancel (the cancellation
// generation moving) is noticed before the transcript is used, before delivery and every poll
// interval while the clean-up runs. Whatever happens, including an abort of the task, the
// session is dropped and the end-of-session reset runs last. Log target quorvel_lib::orvana.
//
//   // the stop's hand-off, with the FinishServices registered by install_finish_pipeline:
//   desktop_ports->set_finish(finish_stopped_dictation);   // spawned at each stop
//
// Needs OrvanaState, the UsageStore and MetricsStore (manage_local_records), the history manager
// when history is on, and the settings context (a cancel reads the settings afresh).

#include <memory>

#include "actions/transcribe/dictation_ports.h"
#include "core/app_handle.h"
#include "core/runtime.h"
#include "core/task.h"
#include "pipeline/finish_services.h"

namespace quorvel::pipeline {

core::Task<void> finish_dictation(std::shared_ptr<const FinishServices> services,
                                  actions::transcribe::PipelineContext context);

core::JoinHandle<void> spawn_finish_dictation(std::shared_ptr<const FinishServices> services,
                                              actions::transcribe::PipelineContext context);

// finish_dictation with the FinishServices registered on `app` (their absence stops the program).
core::Task<void> finish_stopped_dictation(core::AppHandle app, actions::transcribe::PipelineContext context);

}  // namespace quorvel::pipeline
