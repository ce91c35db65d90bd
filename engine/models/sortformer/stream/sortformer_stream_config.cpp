#include "models/sortformer/stream/sortformer_stream_config.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string>

#include "core/api/log.h"
#include "core/backend/env_switches.h"
#include "zelcor.h"

namespace zelcor::sortformer {
namespace {

struct SortformerPresetRow {
  const char* name;
  int32_t chunk_len;
  int32_t rc;
  int32_t fifo_len;
  int32_t spkcache_update_period;
  int32_t spkcache_len;
};

constexpr SortformerPresetRow kPresets[] = {
    {"very_high_latency", 340, 40, 40, 300, 188},
    {"high_latency", 124, 1, 124, 124, 188},
    {"low_latency", 6, 7, 188, 144, 188},
    {"small", 20, 1, 10, 20, 24},
};

void apply_preset(SortformerStreamConfig& config, const std::string& name) {
  for (const SortformerPresetRow& row : kPresets) {
    if (name != row.name) continue;
    config.chunk_len = row.chunk_len;
    config.rc = row.rc;
    config.fifo_len = row.fifo_len;
    config.spkcache_update_period = row.spkcache_update_period;
    config.spkcache_len = row.spkcache_len;
    return;
  }
}

// A base-10 integer read from the start of the variable (leading blanks and a sign allowed,
// trailing text ignored) replaces the field when it lies in [min, kMaxStreamFrames].
void apply_override(const char* variable, int32_t min, int32_t& field) {
  const std::optional<std::string> value = getenv_nonempty(variable);
  if (!value) return;
  errno = 0;
  char* end = nullptr;
  const long long parsed = std::strtoll(value->c_str(), &end, 10);
  if (end == value->c_str()) return;
  if (errno == ERANGE || parsed < min || parsed > kMaxStreamFrames) {
    log_printf(ZELCOR_LOG_ERROR, "sortformer streaming: %s=%s is outside [%d, %d]; keeping %d", variable,
               value->c_str(), min, kMaxStreamFrames, field);
    return;
  }
  field = static_cast<int32_t>(parsed);
}

int refuse(const char* what) {
  log_printf(ZELCOR_LOG_ERROR, "sortformer streaming: %s", what);
  return 1;
}

bool within(int32_t value, int32_t min) { return value >= min && value <= kMaxStreamFrames; }

}  // namespace

SortformerStreamConfig sortformer_stream_config(const SortformerHParams& hp, uint32_t preset) {
  SortformerStreamConfig config;
  if (hp.stream_chunk_len > 0) config.chunk_len = hp.stream_chunk_len;
  config.fifo_len = hp.stream_fifo_len;
  if (hp.stream_spkcache_len > 0) config.spkcache_len = hp.stream_spkcache_len;
  if (hp.stream_spkcache_update_period > 0) config.spkcache_update_period = hp.stream_spkcache_update_period;

  if (preset >= 1 && preset <= kMaxStreamPreset) apply_preset(config, kPresets[preset - 1].name);
  if (const std::optional<std::string> name = getenv_nonempty("ZELCOR_SORTFORMER_STREAM_PRESET")) {
    apply_preset(config, *name);
  }

  apply_override("ZELCOR_SORTFORMER_STREAM_CHUNK_LEN", 1, config.chunk_len);
  apply_override("ZELCOR_SORTFORMER_STREAM_FIFO_LEN", 0, config.fifo_len);
  apply_override("ZELCOR_SORTFORMER_STREAM_SPKCACHE_LEN", 1, config.spkcache_len);
  apply_override("ZELCOR_SORTFORMER_STREAM_UPDATE_PERIOD", 0, config.spkcache_update_period);
  apply_override("ZELCOR_SORTFORMER_STREAM_RC", 0, config.rc);
  apply_override("ZELCOR_SORTFORMER_STREAM_LC", 0, config.lc);
  return config;
}

int validate_stream_config(const SortformerStreamConfig& c, int32_t n_speakers, int32_t subsampling) {
  if (n_speakers < 1) return refuse("no speaker slots");
  if (subsampling < 1) return refuse("subsampling factor below 1");
  if (!within(c.chunk_len, 1) || !within(c.spkcache_len, 1))
    return refuse("chunk and cache lengths must be positive");
  if (!within(c.lc, 0) || !within(c.rc, 0) || !within(c.fifo_len, 0) ||
      !within(c.spkcache_update_period, 0) || !within(c.silence_slots_per_speaker, 0) ||
      !within(c.first_chunk_frames, 0) || !within(c.chunk_overlap_frames, 0) || !within(c.drop_frames, 0)) {
    return refuse("a stream size is negative or too large");
  }
  // A chunk keeps at most this many output frames, and a compression sees at most the cache, the
  // FIFO and one chunk, plus the silence rows of every slot.
  const int64_t sub = subsampling;
  const int64_t chunk_frames = std::max<int64_t>({c.chunk_len, (c.first_chunk_frames + sub - 1) / sub,
                                                  c.chunk_len + (c.chunk_overlap_frames + sub - 1) / sub});
  const int64_t rows = int64_t{c.spkcache_len} + c.fifo_len + chunk_frames + c.silence_slots_per_speaker;
  if (int64_t{n_speakers} * rows - 1 >= c.disabled_index) {
    return refuse("the speaker cache could hold an index at or beyond the disabled slot");
  }
  return 0;
}

}  // namespace zelcor::sortformer
