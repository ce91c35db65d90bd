#pragma once

// Stand-ins for the shell plugins the pages call, registered under their "plugin:name|command"
// keys: the application's name and version, the system locale, the URL opener (within the
// opener's address scope), the question dialog, the restart, and the accessibility and
// microphone checks. What touches the desktop is a service, so tests script it.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/command_registry.h"

namespace quorvel::ipc {

struct DialogQuestion {
  // The label of the asking window.
  std::string window;
  std::string message;
  std::string title;
  std::string kind;  // "info", "warning" or "error"
  std::string ok_label;
  std::string cancel_label;
};

struct ShellPluginServices {
  // The locale as the environment names it ("zh_TW"), or none.
  std::function<std::optional<std::string>()> locale;
  // Opens an address the opener scope allows; throws std::runtime_error with the reason.
  std::function<void(const std::string& url)> open_url;
  // Shows the question and returns; `answered` follows with true when the user confirms. Throws
  // std::runtime_error with the reason when the question cannot be shown; a dropped `answered`
  // fails the page's call.
  std::function<void(const DialogQuestion&, std::function<void(bool)> answered)> ask;
  // Starts the program again once this run has ended; throws with the reason when it cannot.
  std::function<void()> restart;
  // Whether synthetic input reaches other applications, and whether the capture device opens.
  std::function<bool()> accessibility_usable;
  std::function<bool()> microphone_openable;
};

// "en_US" → "en-US"; codeset and modifier already dropped by the caller.
std::string locale_tag(const std::string& locale);

void register_shell_plugins(core::CommandRegistry& registry, ShellPluginServices services);

}  // namespace quorvel::ipc
