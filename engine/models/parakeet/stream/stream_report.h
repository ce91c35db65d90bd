#pragma once

#include "zelcor.h"

struct zelcor_session;

// The update record a Parakeet stream step writes.
namespace zelcor::parakeet {

// A feed: whether tokens were added, the revision, and the received, committed and buffered
// milliseconds from the session's microsecond times.
void report_feed(const zelcor_session& session, zelcor_stream_update* update, bool changed);

// The end of a stream: everything received is committed, the revision advances, nothing stays
// buffered, and the update tells whether a result exists.
void report_final(zelcor_session& session, zelcor_stream_update* update);

}  // namespace zelcor::parakeet
