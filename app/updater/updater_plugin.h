#pragma once

// The updater plugin's commands for the main window's page:
//   "plugin:updater|check"    → null, or {rid, currentVersion, version, date, body, rawJson}
//   "plugin:updater|download" {rid, onEvent: callback id} → the verified download's handle; progress
//                             goes to the page's callback as {event "Started", data {contentLength}},
//                             {event "Progress", data {chunkLength}} and {event "Finished"}
//   "plugin:updater|install"  {rid, bytesRid} → null once the program file was replaced
// Handles live as long as the plugin.

#include <functional>
#include <memory>
#include <string>

#include "core/command_registry.h"
#include "updater/updater.h"

namespace quorvel::updater {

// Hands a text to the page of a window (the transport's post).
using PagePost = std::function<void(const std::string& window, std::string text)>;

void register_updater_plugin(core::CommandRegistry& registry, std::shared_ptr<Updater> updater, PagePost post);

}  // namespace quorvel::updater
