#include "core/run/stream_update.h"

#include <algorithm>
#include <cstring>

#include "core/api/record_copy.h"
#include "core/model/session.h"

namespace zelcor {

StepStart remember_step_start(const zelcor_session& session) {
  return StepStart{session.stream_revision, session.full_text, session.has_result};
}

zelcor_status clear_update_record(zelcor_stream_update* update) {
  if (update == nullptr) return ZELCOR_OK;
  if (update->struct_size < ZELCOR_STREAM_UPDATE_MIN_SIZE) return ZELCOR_ERR_STRUCT_SIZE;
  const size_t cleared = std::min(update->struct_size, sizeof(zelcor_stream_update)) - sizeof(size_t);
  std::memset(reinterpret_cast<unsigned char*>(update) + sizeof(size_t), 0, cleared);
  return ZELCOR_OK;
}

zelcor_stream_update step_update_record() {
  zelcor_stream_update update;
  zelcor_stream_update_init(&update);
  return update;
}

void report_stream_update(zelcor_session& session, const StepStart& start, CommitChanges changes,
                          zelcor_stream_update& update) {
  const bool changed = session.has_result != start.has_result || session.full_text != start.full_text ||
                       changes.committed || changes.tentative || update.result_changed;
  const bool architecture_counted = session.stream_revision != start.revision;
  if (changed && !architecture_counted) ++session.stream_revision;
  update.result_changed = changed || architecture_counted;
  update.revision = session.stream_revision;
  update.committed_changed = changes.committed;
  update.tentative_changed = changes.tentative;
}

void copy_update_to_caller(const zelcor_stream_update& local, zelcor_stream_update* caller) {
  if (caller != nullptr) copy_output_record(local, caller);
}

}  // namespace zelcor
