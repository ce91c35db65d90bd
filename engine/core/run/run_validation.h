#pragma once

#include "zelcor.h"

// The checks a recognition request passes before any architecture code runs. They work on the
// library's own full-size copy of the caller's run record.
namespace zelcor {

// Minimum accepted size of an extension record: its header.
inline constexpr size_t kExtHeaderSize = sizeof(zelcor_ext_header);

// Enumeration ranges, timestamp granularity, languages and translation pairs, then
// validate_run_inputs. The first refusal's status, or 0.
zelcor_status check_run_options(const zelcor_session& session, const zelcor_run_params& params);

// Vocabulary pointers, the transcript prefix and the instruction task; each refusal is logged.
zelcor_status validate_run_inputs(const zelcor_model& model, const zelcor_run_params& params);

// One warning for each of pnc, itn and diarize requested from a model that cannot switch it.
void warn_unsupported_controls(const zelcor_model& model, const zelcor_run_params& params);

// Drops (with a warning) vocabulary and prompt the model cannot use and empty texts, then
// refuses (1) a remaining vocabulary term, prompt or prefix that spells a control token.
zelcor_status drop_unsupported_inputs(const zelcor_model& model, zelcor_run_params& params);

// An extension record accompanying a request of `kind` (kExtKindRun or kExtKindStream): 14 when
// shorter than its header; 1 without an architecture that accepts its tag; 0 otherwise.
zelcor_status check_extension(const zelcor_model* model, int kind, const zelcor_ext_header& ext);

}  // namespace zelcor
