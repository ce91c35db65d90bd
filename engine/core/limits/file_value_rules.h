#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>

// The rules every value a model file holds meets before it is used. Each check gives 0, or 4
// (ZELCOR_ERR_GGUF_LOAD) with an error line "<caller>: <key>=<value> ..." that names the key and the
// value, so a broken file is refused at load instead of stopping the process at its first run.
namespace zelcor {

// The largest width (model dimension, head count, vocabulary, table length) a file may give: speech
// models stay far below a million, and ggml indexes tensors and views of such widths safely.
inline constexpr int64_t kMaxModelWidth = int64_t{1} << 20;

// The most layers a stack of one kind may have. The largest speech models have some tens (up to 48);
// graph budgets, and the scheduler a run computes them in, are sized from the count (graph_budget.h).
inline constexpr int64_t kMaxModelLayers = 80;

// The most samples a fixed window of audio a file describes (an encoder chunk, padded and held whole)
// may take: 2^24, about 17 minutes at 16 kHz, where speech models use 30 s or less.
inline constexpr int64_t kMaxWindowSamples = int64_t{1} << 24;

// The most positions a cache whose size a file gives (a decoder's attention window) may hold: 2^17,
// the longest context of speech language models.
inline constexpr int64_t kMaxCachePositions = int64_t{1} << 17;

// The bytes beyond its weights a run may hold for one structure that a file's values size and no
// tensor bounds (an attention block's masks and scores, a window padded whole, a stream's caches):
// what the file's tensors take plus this floor, so a file of some kilobytes cannot make every run ask
// for gigabytes, while a real model's weights dwarf what its structures hold.
inline constexpr int64_t kRunBytesFloor = int64_t{16} << 20;

// An id the file gives (a token, a placeholder, a class) that addresses a row of a table of `rows`
// rows: "<caller>: <key>=<id> is outside the table of <rows> rows".
int require_id(const char* caller, const char* key, int64_t id, int64_t rows);

// Every id of a list: "<caller>: <key>[<i>]=<id> is outside the table of <rows> rows" for the first
// that is not.
int require_ids(const char* caller, const char* key, std::span<const int32_t> ids, int64_t rows);

// A value within lo..hi: "<caller>: <key>=<value> is not within <lo>..<hi>".
int require_in_range(const char* caller, const char* key, int64_t value, int64_t lo, int64_t hi);

// A width of at least 1 and at most `max`.
int require_width(const char* caller, const char* key, int64_t width, int64_t max = kMaxModelWidth);

// A head width that rotary position embedding turns in pairs (ggml's rope needs an even count):
// "<caller>: <key>=<width> is odd; rotated heads need an even width".
int require_even(const char* caller, const char* key, int64_t width);

// A count of layers from 1 (or `min`) to kMaxModelLayers.
int require_layers(const char* caller, const char* key, int64_t layers, int64_t min = 1);

// A normalisation epsilon, a scale or a rate: a finite number above zero (ggml's norms abort on a
// negative or NaN epsilon): "<caller>: <key>=<value> is not a finite number above zero".
int require_positive_finite(const char* caller, const char* key, float value);

// A finite number: "<caller>: <key>=<value> is not a finite number".
int require_finite(const char* caller, const char* key, float value);

// A value bounded by what the file's shapes imply or by a documented cap, described by `bound`:
// "<caller>: <key>=<value> is more than <bound> (<cap>)".
int require_at_most(const char* caller, const char* key, int64_t value, int64_t cap, const char* bound);

// The product of `terms` in checked 64-bit arithmetic, at most `cap`: stored into `out`, or
// "<caller>: <what> (<t1> x <t2> x ...) is more than <cap>" when it is larger, negative or overflows.
int require_product_at_most(const char* caller, const char* what, std::initializer_list<int64_t> terms,
                            int64_t cap, int64_t& out);

// `key`=`value` sizes a structure of the product of `terms` bytes (`what` names the terms): 0 when
// the product is at most tensor_bytes + kRunBytesFloor, else 4 with "<caller>: <key>=<value> makes
// <what> of <bytes> bytes, more than the <tensor_bytes> bytes of the file's tensors and <floor> allow"
// (a product past 64 bits or a negative term refuses as well, named so in place of the bytes).
int require_run_bytes_within_file(const char* caller, const char* key, int64_t value, const char* what,
                                  std::initializer_list<int64_t> terms, int64_t tensor_bytes);

}  // namespace zelcor
