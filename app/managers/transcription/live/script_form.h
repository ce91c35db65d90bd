#pragma once

// Which Chinese conversion tables the live text uses.

#include <optional>
#include <string_view>

namespace quorvel::managers::transcription {

// Standard: the mainland and Taiwan tables; HongKong: the Hong Kong tables; Undecided: no
// conversion.
enum class ScriptForm { Standard, HongKong, Undecided };

// By the code's part before the first '-' or '_', in ASCII lower case: "zh" Standard, "yue"
// HongKong, anything else (and no code) Undecided.
ScriptForm script_form_of(std::optional<std::string_view> language_code);

}  // namespace quorvel::managers::transcription
