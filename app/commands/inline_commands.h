#pragma once

// The dispatcher's own commands: `is_laptop`, `is_portable`, `open_log_dir`, `open_app_data_dir`,
// `open_recordings_folder` and `get_model_load_status`.
//
// They take from shared state: `PortableModeState` (absent: not portable), `PathOpener` (the
// folder openers) and the `TranscriptionManager`; the folders come from the handle's path hooks.

#include <filesystem>

#include "core/command_registry.h"

namespace quorvel::commands {

struct InlineCommandOptions {
  // Where the kernel lists power supplies; a battery among them makes the computer a laptop.
  std::filesystem::path power_supply_dir = "/sys/class/power_supply";
};

void register_inline_commands(core::CommandRegistry& registry, InlineCommandOptions options = {});

// True when a power supply of type "Battery" powers the system (not a peripheral's battery,
// whose scope is "Device"). Throws std::filesystem::filesystem_error when the folder cannot be read.
bool has_system_battery(const std::filesystem::path& power_supply_dir);

}  // namespace quorvel::commands
