#pragma once

// Desktop Entry text: the Exec key's quoting of arguments and the escapes of string values.

#include <string>
#include <vector>

namespace quorvel::autostart {

// One argument as the Exec key wants it: quoted when it holds a reserved character, with '"',
// '`', '$' and '\' escaped inside the quotes, and every '%' doubled.
std::string quote_exec_argument(const std::string& argument);

// The Exec value for a command line, string escapes applied ("\\" for a backslash, "\n", "\t",
// "\r"), ready to follow "Exec=".
std::string exec_value(const std::vector<std::string>& command);

}  // namespace quorvel::autostart
