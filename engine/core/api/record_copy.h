#pragma once

#include <algorithm>
#include <cstring>

#include "zelcor.h"

// The size rules of caller-owned records: input records are copied over their defaults,
// output records are filled completely and copied back under the caller's own struct_size.
namespace zelcor {

// Reads an optional input record: NULL keeps `local` (already holding the defaults) and gives 0;
// a record below `min_size` gives 14; otherwise min(struct_size, sizeof(Record)) bytes are copied.
template <typename Record>
int copy_input_record(const Record* in, size_t min_size, Record& local) {
  if (in == nullptr) return ZELCOR_OK;
  if (in->struct_size < min_size) return ZELCOR_ERR_STRUCT_SIZE;
  std::memcpy(static_cast<void*>(&local), in, std::min(in->struct_size, sizeof(Record)));
  return ZELCOR_OK;
}

// Checks a required output record: NULL gives 1, below `min_size` gives 14.
template <typename Record>
int check_output_record(const Record* out, size_t min_size) {
  if (out == nullptr) return ZELCOR_ERR_INVALID_ARGUMENT;
  if (out->struct_size < min_size) return ZELCOR_ERR_STRUCT_SIZE;
  return ZELCOR_OK;
}

// Writes a complete local record to a checked output record under the caller's struct_size.
template <typename Record>
void copy_output_record(Record local, Record* out) {
  const size_t caller_size = out->struct_size;
  local.struct_size = caller_size;
  std::memcpy(static_cast<void*>(out), &local, std::min(caller_size, sizeof(Record)));
}

}  // namespace zelcor
