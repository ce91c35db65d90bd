// The main window of the built application against the core, past its first start: the data
// notice accepted and the onboarding completed through the core's commands, then the page
// reloaded onto the main layout with its fonts loaded.
//
//   const page = await openMainWindow(browser.context, core, { viewport: { width: 980, height: 700 } });
import { mkdirSync } from "node:fs";
import { screenshotDir } from "./browser.mjs";
import { openPage } from "./core.mjs";

// A command of the core sent from `page`, and its answer.
export const invokeOn = (page, cmd, args) => page.evaluate(([c, a]) => window.__QUORVEL_IPC__.invoke(c, a), [cmd, args]);

// The tray's "navigate" to the main window, for a test host that has no tray: a second window
// (the overlay page) sends it through the core's event relay. `navigate(route)`; `close()`.
export async function coreNavigator(context, core) {
  const sender = await openPage(context, core, { window: "recording_overlay", path: "/src/overlay/index.html" });
  return {
    navigate: (route) => invokeOn(sender, "plugin:event|emit", { event: "navigate", payload: route }),
    close: () => sender.close(),
  };
}

// Resolves once the core holds the listener of `event` that `page` asks for next: the core's
// reply to that "plugin:event|listen" call has reached the page. Start it before the page loads.
export function eventListened(page, event) {
  return new Promise((resolve) => {
    let id = null;
    const bridgePath = (url, path) => new URL(url).pathname.endsWith(path);
    const onRequest = (request) => {
      if (request.method() !== "POST" || !bridgePath(request.url(), "/__ipc/send")) return;
      const message = JSON.parse(request.postData() ?? "null");
      if (message?.kind === "invoke" && message.cmd === "plugin:event|listen" && message.args?.event === event) id = message.id;
    };
    const onResponse = async (response) => {
      if (id === null || response.status() !== 200 || !bridgePath(response.url(), "/__ipc/next")) return;
      const message = JSON.parse(await response.text().catch(() => "null"));
      if (message?.kind !== "reply" || message.id !== id) return;
      page.off("request", onRequest);
      page.off("response", onResponse);
      resolve();
    };
    page.on("request", onRequest);
    page.on("response", onResponse);
  });
}

// Reloads `page` onto the main layout and waits until it listens for the tray's navigation.
export async function reloadMainWindow(page) {
  const listened = eventListened(page, "navigate");
  await page.reload();
  await page.waitForSelector("nav");
  await listened;
}

// Sends `route` once (the page listens since reloadMainWindow) and waits until it shows `selector`.
export async function navigateTo(navigator, page, route, selector) {
  await navigator.navigate(route);
  await page.waitForSelector(selector);
}

// `settle(invoke)`: more of the test's settings, stored before the reload.
export async function openMainWindow(context, core, { viewport, settle = async () => {} }) {
  const page = await openPage(context, core, { window: "main", path: "/" });
  const invoke = (cmd, args) => invokeOn(page, cmd, args);
  await invoke("set_orvana_flag", { name: "onboarding_completed", value: true });
  await invoke("accept_privacy_notice", { localOnly: false });
  await settle(invoke);
  await page.setViewportSize(viewport);
  await reloadMainWindow(page);
  await page.evaluate(() => document.fonts.ready);
  mkdirSync(screenshotDir, { recursive: true });
  return page;
}
