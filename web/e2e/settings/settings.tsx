// The settings page on an in-page fake core, for browser tests with real key events: the test
// sets the record and the command answers through window.shell, then calls window.mount(tab).
import { useState } from "react";
import { createRoot, type Root } from "react-dom/client";
import { I18nextProvider } from "react-i18next";
import "@fontsource/urbanist/400.css";
import "@fontsource/urbanist/500.css";
import "@fontsource/urbanist/600.css";
import "@fontsource/space-mono/400.css";
import "../../src/styles/main.css";
import i18n from "../../src/i18n";
import { SettingsPage, type SettingsTabId } from "../../src/settings/SettingsPage";
import { settingsStore } from "../../src/store/useSettings";
import { installFakeShell } from "../../src/testing/fakeShell";
import { ToastArea } from "../../src/toast/ToastArea";

const shell = installFakeShell();
const record: Record<string, unknown> = {};
const opened: string[] = [];

shell
  .on("get_app_settings", () => structuredClone(record))
  .on("get_default_settings", () => ({ selected_microphone: "Default" }))
  .on("check_custom_sounds", () => ({ start: false, stop: false }))
  .on("is_update_checks_locked", () => false)
  .on("is_updater_configured", () => true)
  .on("get_system_shortcuts_notice", () => null)
  .on("get_available_microphones", () => [])
  .on("suspend_all_bindings", () => null)
  .on("resume_all_bindings", () => null)
  .on("plugin:opener|open_url", ({ url }) => void opened.push(url as string))
  .on("change_binding", ({ id, binding }) => {
    const bindings = record.bindings as Record<string, { current_binding: string }>;
    bindings[id as string].current_binding = binding as string;
    return { success: true, binding: bindings[id as string], error: null };
  });

function Page({ initial }: { initial: string }) {
  const [tab, setTab] = useState(initial);
  return (
    <main className="min-h-screen bg-background text-text" style={{ padding: 24 }}>
      <SettingsPage
        tab={tab}
        onTabChange={(next: SettingsTabId) => setTab(next)}
        onOpenAccount={() => opened.push("account")}
        onOpenModels={() => opened.push("models")}
      />
    </main>
  );
}

let root: Root | null = null;

// Shows the page on `tab` with the record as it is now; a second call starts the page afresh.
async function mount(tab = "general") {
  root?.unmount();
  shell.calls.length = 0;
  await settingsStore.getState().initialize();
  await settingsStore.getState().refreshSettings();
  root = createRoot(document.getElementById("root")!);
  root.render(
    <I18nextProvider i18n={i18n}>
      <Page initial={tab} />
      <ToastArea />
    </I18nextProvider>,
  );
}

Object.assign(window, { shell, record, opened, settingsStore, mount });
document.body.dataset.ready = "true";
