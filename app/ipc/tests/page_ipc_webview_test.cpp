// The transport in a real WebKitGTK webview on a private display: the web application's main
// page, served from the embedded asset table, calls commands and listens to an event through
// the page script and gets the core's replies.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "assets/asset_table.h"
#include "core/events.h"
#include "gui_harness.h"
#include "ipc/page_ipc.h"
#include "ipc/page_ipc_script.h"
#include "ipc/shell_plugins.h"
#include "page_probe.h"
#include "quorvel/version.h"
#include "testing/command.h"
#include "testing/prerequisites.h"

namespace quorvel::ipc {
namespace {

using core::json::Json;
using desktop::testing::GuiHarness;
using desktop::testing::next_probe;

// Runs in the page once it has loaded and reports through the raw channel what it received.
constexpr const char* kProbeScript = R"JS(
window.addEventListener('load', async () => {
  const ipc = window.__QUORVEL_IPC__;
  const report = (probe) => window.__QUORVEL_CHANNEL__.send(JSON.stringify({ probe }));
  const rejection = (promise) => promise.then(() => 'resolved', (error) => error);
  try {
    const settings = await ipc.invoke('get_app_settings');
    const version = await ipc.invoke('plugin:app|version');
    const refused = await rejection(ipc.invoke('plugin:window|show'));
    const missing = await rejection(ipc.invoke('nope'));
    const event = new Promise((resolve) => {
      const handler = ipc.transformCallback(resolve);
      ipc.invoke('plugin:event|listen', { event: 'theme-changed', target: { kind: 'Any' }, handler })
        .then((eventId) => report({ listening: eventId }));
    });
    report({ settings, version, refused, missing, os: ipc.os });
    const delivered = await event;
    const banner = document.createElement('div');
    banner.id = 'ipc-probe';
    banner.textContent = 'IPC reply: theme ' + settings.theme + ', event ' + delivered.payload;
    banner.style.cssText = 'position:fixed;top:0;left:0;right:0;padding:24px;font:32px sans-serif;' +
      'background:#00c040;color:#000;z-index:9999';
    document.body.appendChild(banner);
    requestAnimationFrame(() => requestAnimationFrame(() => report({ event: delivered, painted: true })));
  } catch (error) {
    report({ error: String(error) });
  }
});
)JS";

TEST(PageIpcWebviewTest, TheWebApplicationsPageInvokesCommandsAndReceivesEvents) {
  GuiHarness harness;
  const assets::AssetTable& table = assets::AssetTable::embedded();
  for (const assets::StoredAsset& entry : table.entries()) {
    auto bytes = table.get(entry.path);
    ASSERT_TRUE(bytes) << entry.path;
    harness.assets[std::string(entry.path)] = std::string(bytes->begin(), bytes->end());
  }
  ASSERT_TRUE(harness.assets.contains("/index.html"));
  QUORVEL_REQUIRE(platform::testing::missing_tools({"import"}));
  QUORVEL_REQUIRE(harness.start());

  auto app = core::AppHandle::create({.main_loop = harness.loop()});
  core::CommandRegistry registrations;
  registrations.add("get_app_settings", [](const core::Invocation& call) -> Json {
    return {{"theme", "dark"}, {"window", call.window}};
  });
  auto plugins = std::make_shared<core::CommandRegistry>();
  register_shell_plugins(*plugins, {});
  PageIpc ipc(PageIpcOptions{
      .app = app,
      .dispatcher = std::make_shared<commands::CommandDispatcher>(registrations),
      .plugins = plugins,
      .access = &context::AccessTable::application(),
      .local_origins = {std::string(kAssetPageOrigin)},
      .post = [&harness](const std::string& window, std::string text) {
        if (auto target = harness.desktop().window(window)) target.value()->post_to_page(text);
      },
  });
  harness.on_page_message = [&ipc](desktop::Window& window, const std::string& text, const std::string& origin) {
    ipc.receive(window.label(), origin, text);
  };

  std::string shots = (std::filesystem::temp_directory_path() / "quorvel-ipc-shot-XXXXXX").string();
  ASSERT_TRUE(mkdtemp(shots.data()));
  harness.run([&] {
    desktop::WindowOptions main;
    main.label = "main";
    main.title = "Quorvel";
    main.inner_size = {800, 600};
    main.visible = true;
    main.init_scripts = {page_ipc_script(), kProbeScript};
    ASSERT_TRUE(harness.desktop().create_window(main));

    Json first = next_probe(harness);
    Json listening;
    Json replies = first;
    if (first.contains("listening")) {
      listening = first["listening"];
      replies = next_probe(harness);
    } else {
      listening = next_probe(harness)["listening"];
    }
    ASSERT_FALSE(replies.contains("error")) << replies.dump();
    EXPECT_EQ(replies["settings"], Json({{"theme", "dark"}, {"window", "main"}}));
    EXPECT_EQ(replies["version"], kVersion);
    EXPECT_EQ(replies["refused"], "Command plugin:window|show not allowed by ACL");
    EXPECT_EQ(replies["missing"], "Command nope not found");
    EXPECT_EQ(replies["os"], Json({{"platform", "linux"}, {"osType", "linux"}, {"arch", "x86_64"}}));
    ASSERT_TRUE(listening.is_number()) << listening.dump();

    app.emit("theme-changed", "light");
    Json delivered = next_probe(harness);
    EXPECT_EQ(delivered["event"], Json({{"event", "theme-changed"}, {"id", listening}, {"payload", "light"}}));

    harness.sync_display();
    auto shot = platform::testing::run_command({"import", "-window", "root", shots + "/main.png"});
    EXPECT_TRUE(shot.ok()) << shot.err;
    std::cout << "screenshot: " << shots << "/main.png\n";
  });
  app.events().flush();
}

}  // namespace
}  // namespace quorvel::ipc
