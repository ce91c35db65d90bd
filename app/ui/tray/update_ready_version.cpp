#include "ui/tray/update_ready_version.h"

#include <mutex>

namespace quorvel::ui::tray {
namespace {

std::mutex version_mutex;
std::optional<std::string> waiting_version;

}  // namespace

std::optional<std::string> update_ready_version() {
  std::lock_guard lock(version_mutex);
  return waiting_version;
}

void set_update_ready_version(std::optional<std::string> version) {
  std::lock_guard lock(version_mutex);
  waiting_version = std::move(version);
}

}  // namespace quorvel::ui::tray
