#pragma once

#include <cstdint>
#include <string>

#include <ggml.h>

#include "testkit/name_seeded_tensor_writer.h"

namespace zelcor::testkit {

// The seeded tensors of a Whisper-style audio encoder under the names core/blocks/audio_encoder
// binds: the two convolutions ("enc.conv.{0,1}.{weight,bias}", kernels of `conv_type`), the
// positions "enc.pos_emb.weight" [d_model, n_positions], the final norm "<final_norm>.{weight,bias}"
// and n_layers layers "enc.blocks.<i>.*", their matrices of the writer's matrix type.
void add_audio_encoder_tensors(NameSeededTensorWriter& w, ggml_type conv_type, int64_t n_mels,
                               int64_t d_model, int64_t ffn_dim, int64_t n_positions, uint32_t n_layers,
                               const std::string& final_norm);

}  // namespace zelcor::testkit
