#include "models/parakeet/stream/stream_report.h"

#include "core/model/session.h"

namespace zelcor::parakeet {

void report_feed(const zelcor_session& session, zelcor_stream_update* update, bool changed) {
  if (update == nullptr) return;
  update->result_changed = changed;
  update->revision = session.stream_revision;
  update->input_received_ms = session.input_received_us / 1000;
  update->audio_committed_ms = session.audio_committed_us / 1000;
  update->buffered_ms = (session.input_received_us - session.audio_committed_us) / 1000;
}

void report_final(zelcor_session& session, zelcor_stream_update* update) {
  session.audio_committed_us = session.input_received_us;
  ++session.stream_revision;
  if (update == nullptr) return;
  report_feed(session, update, session.has_result);
  update->buffered_ms = 0;
}

}  // namespace zelcor::parakeet
