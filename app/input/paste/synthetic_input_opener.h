#pragma once

// How the synthetic keyboard is opened, shared state registered at start-up. The command
// `initialize_input_system` opens it once and registers the KeyboardInputState:
//
//   app.manage(std::make_shared<SyntheticInputOpener>(SyntheticInputOpener{
//       [] { return platform::x11::open_synthetic_input_system(""); }}));

#include <functional>
#include <memory>
#include <string>
#include <variant>

#include "input/paste/synthetic_keyboard.h"

namespace quorvel::input {

struct SyntheticInputOpener {
  // The keyboard, or the failure text: a prefix naming the synthetic-input library, then why.
  std::function<std::variant<std::unique_ptr<SyntheticKeyboard>, std::string>()> open;
};

}  // namespace quorvel::input
