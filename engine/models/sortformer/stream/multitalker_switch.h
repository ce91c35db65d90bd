#pragma once

// The process-wide switch of the speaker-conditioned recogniser that embeds this network.
namespace zelcor::sortformer {

// Whether ZELCOR_MULTITALKER_REF_BG_COMPAT is set (any value, the empty one included), read at the
// first call of the process; later calls give the same answer whatever the environment holds.
bool multitalker_ref_bg_compat();

}  // namespace zelcor::sortformer
