#pragma once
// A device list as comparable rows: index, name and whether it is the default.
#include <ostream>
#include <string>
#include <vector>

#include "audio/device/device_listing.h"

namespace quorvel::audio {

struct DeviceRow {
  std::string index;
  std::string name;
  bool is_default;
  bool operator==(const DeviceRow&) const = default;
};

inline void PrintTo(const DeviceRow& row, std::ostream* out) {
  *out << row.index << ":" << row.name << (row.is_default ? "*" : "");
}

inline std::vector<DeviceRow> rows(const std::vector<DeviceListEntry>& entries) {
  std::vector<DeviceRow> out;
  for (const auto& e : entries) out.push_back({e.index, e.name, e.is_default});
  return out;
}

}  // namespace quorvel::audio
