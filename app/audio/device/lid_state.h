#pragma once
// Whether the laptop lid is closed, from the ACPI lid buttons the kernel exposes.
#include <filesystem>

namespace quorvel::audio {

inline const std::filesystem::path acpi_lid_folder{"/proc/acpi/button/lid"};

// True when any lid below `lid_folder` (one folder per lid, each with a `state` file such as
// "state:      closed") reports closed. No lid, or an unreadable state, counts as open.
bool lid_closed(const std::filesystem::path& lid_folder = acpi_lid_folder);

}  // namespace quorvel::audio
