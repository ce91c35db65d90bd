#pragma once

#include <span>

#include "core/model/arch_ops.h"
#include "core/model/arch_registry.h"

namespace zelcor {

// The architectures built into this library, one operation record each. The loader finds a
// file's architecture here (after any a test has registered); an architecture is added by adding
// its record to this table.
std::span<const arch_ops* const> built_in_architectures();

// The loader the model loader hands legacy Whisper files to unless another is installed.
LegacyWhisperLoader built_in_legacy_whisper_loader();

}  // namespace zelcor
