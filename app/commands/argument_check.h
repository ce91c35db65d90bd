#pragma once

// Takes a call's arguments as the catalogue declares them, before any handler runs: each key
// present (or absent and nullable) and of its declared type. Failures are the page-facing texts:
// "invalid args `{key}` for command `{command}`: {reason}".

#include <string_view>

#include "commands/command_catalogue.h"
#include "core/command_registry.h"
#include "settings/enums.h"

namespace quorvel::commands {

// Throws core::CommandFailure at the first argument that cannot be taken.
void check_arguments(const CommandSpec& spec, const core::Invocation& call);

// A log level as a command takes it: a name exactly as stored ("trace" ... "error"), or its
// position 1 to 5. Stored settings read names in any case; a command does not.
settings::LogLevel read_log_level_argument(const core::json::Value& value);

// Whether arguments of the named type can be checked (every enumeration a command takes).
bool has_argument_reader(std::string_view type_name);

}  // namespace quorvel::commands
