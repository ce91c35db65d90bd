#pragma once

// The pages' command and event transport in the desktop application: every text a window's page
// sends goes to the page IPC (the command dispatcher over every module's commands, and the
// stand-ins of the shell plugins, and the updater plugin when the build has an updater); replies
// and events go back to the window's page.

#include <memory>

#include "commands/command_dispatcher.h"
#include "core/app_handle.h"
#include "ipc/page_ipc.h"
#include "updater/updater.h"

namespace quorvel::shell::desktop_app {

// Needs the desktop and the SettingsContext in the shared state; the transport is managed there
// too, so it lives as long as the application.
void start_page_transport(const core::AppHandle& app, std::shared_ptr<const commands::CommandDispatcher> dispatcher,
                          std::shared_ptr<updater::Updater> updater);

}  // namespace quorvel::shell::desktop_app
