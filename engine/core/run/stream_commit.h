#pragma once

#include <cstddef>
#include <string_view>

struct zelcor_session;

// The commit rule of a stream: after every step the architecture leaves a full text in the
// session; this decides how much of it becomes committed (never taken back) and what stays
// tentative. At finalize a committed text that the final full text no longer starts with is
// kept as it was, so committed + tentative can differ from the full text there: consumers
// show the full text once a stream is finalized.
namespace zelcor {

struct CommitChanges {
  bool committed = false;
  bool tentative = false;
};

// `i` moved back until it is not inside a UTF-8 sequence of `text` (a position at or past
// the end is left as it is).
size_t cut_to_char_boundary(std::string_view text, size_t i);

// Applies the commit rule to the session's current full text; `final` at finalize.
CommitChanges update_stream_text(zelcor_session& session, bool final);

}  // namespace zelcor
