#pragma once

// Why a paste did not put the text into the application; the caller then leaves the text on the
// clipboard and says why.

#include <string>

namespace quorvel::input {

struct PasteMiss {
  // "paste_failed": `error` says what failed. "not_read": the keystroke went out but the
  // application did not take the text; "terminal_not_read": the same in a terminal;
  // "unnamed_window_not_read": the same in a window nothing named (which may be a terminal).
  // "unconfirmed": the keystroke went out, but nothing tells whether the application pasted.
  // "paste_method_none": pasting is set to copy only.
  std::string reason;
  std::string error{};

  static PasteMiss failed(std::string error) { return {"paste_failed", std::move(error)}; }
  bool operator==(const PasteMiss&) const = default;
};

}  // namespace quorvel::input
