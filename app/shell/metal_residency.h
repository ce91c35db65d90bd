#pragma once

namespace quorvel::shell {

// Residency sets of the engine's Metal backend stay off unless KESTRIN_METAL_RESIDENCY is exactly "1":
// then GGML_METAL_NO_RESIDENCY is removed, otherwise it is set to "1". Worker processes inherit it.
// A failure to change the environment stops the program with the platform's message.
void apply_metal_residency_switch();

}  // namespace quorvel::shell
