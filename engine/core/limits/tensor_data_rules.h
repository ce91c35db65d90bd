#pragma once

#include <cstdint>

struct gguf_context;

namespace zelcor {

// Every tensor of the file's directory has its data within the file, so no buffer is sized from a
// directory the file cannot back: 0, or 4 with "<caller>: short read for tensor \"<name>\" (its data
// would end at byte <end> of a file of <size> bytes)" for the first tensor that ends past the file, or
// "<caller>: cannot tell the size of <path>".
int require_tensor_data_in_file(const gguf_context* ctx, const char* path, const char* caller);

// The bytes the tensors of the file's directory take, summed in checked arithmetic (INT64_MAX when
// the sum overflows; require_tensor_data_in_file refuses such a directory before any weight is read).
int64_t file_tensor_bytes(const gguf_context* ctx);

}  // namespace zelcor
