#include "shell/desktop_app/page_transport.h"

#include "commands/path_opener.h"
#include "desktop/desktop.h"
#include "input/paste/synthetic_keyboard.h"
#include "ipc/shell_plugins.h"
#include "settings/preferred_language.h"
#include "settings/settings_store.h"
#include "shell/desktop_app/desktop_app_log.h"
#include "shell/desktop_app/page_questions.h"
#include "shell/desktop_app/restart_request.h"
#include "updater/updater_plugin.h"

namespace quorvel::shell::desktop_app {
namespace {

ipc::ShellPluginServices shell_plugin_services(const core::AppHandle& app) {
  ipc::ShellPluginServices services;
  services.locale = [env = app.state<settings::SettingsContext>()->env] { return settings::preferred_locale(env); };
  services.open_url = [opener = std::make_shared<commands::ProgramPathOpener>()](const std::string& url) {
    opener->open_path(url);
  };
  services.ask = ask_on_desktop(app.state<desktop::Desktop>());
  services.restart = [app] {
    app.state<RestartRequest>()->request();
    kAppLog.info("Restart requested");
    app.main_loop().quit();
  };
  services.accessibility_usable = [app] { return app.try_state<input::KeyboardInputState>() != nullptr; };
  return services;
}

}  // namespace

void start_page_transport(const core::AppHandle& app, std::shared_ptr<const commands::CommandDispatcher> dispatcher,
                          std::shared_ptr<updater::Updater> updater) {
  const auto desktop = app.state<desktop::Desktop>();
  const updater::PagePost post = [weak = std::weak_ptr<desktop::Desktop>(desktop)](const std::string& window,
                                                                                    std::string text) {
    const auto alive = weak.lock();
    if (!alive) return;
    if (auto target = alive->window(window)) target.value()->post_to_page(text);
  };
  auto plugins = std::make_shared<core::CommandRegistry>();
  ipc::register_shell_plugins(*plugins, shell_plugin_services(app));
  if (updater) updater::register_updater_plugin(*plugins, std::move(updater), post);
  auto transport = std::make_shared<ipc::PageIpc>(ipc::PageIpcOptions{
      .app = app, .dispatcher = std::move(dispatcher), .plugins = std::move(plugins), .post = post});
  desktop->set_page_message_handler(
      [weak = std::weak_ptr<ipc::PageIpc>(transport)](desktop::Window& window, const std::string& text,
                                                      const std::string& origin) {
        if (const auto ipc = weak.lock()) ipc->receive(window.label(), origin, text);
      });
  app.manage(std::move(transport));
}

}  // namespace quorvel::shell::desktop_app
