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

// Sends `route` until the page shows `selector`: a page that has just loaded may not listen for
// the navigation yet, and the event is not kept for it.
export async function navigateUntil(navigator, page, route, selector) {
  for (let attempt = 0; attempt < 30; attempt++) {
    await navigator.navigate(route);
    const shown = await page.waitForSelector(selector, { timeout: 1000 }).then(() => true, () => false);
    if (shown) return;
  }
  throw new Error(`the page did not show ${selector} after navigating to ${route}`);
}

// `settle(invoke)`: more of the test's settings, stored before the reload.
export async function openMainWindow(context, core, { viewport, settle = async () => {} }) {
  const page = await openPage(context, core, { window: "main", path: "/" });
  const invoke = (cmd, args) => invokeOn(page, cmd, args);
  await invoke("set_orvana_flag", { name: "onboarding_completed", value: true });
  await invoke("accept_privacy_notice", { localOnly: false });
  await settle(invoke);
  await page.setViewportSize(viewport);
  await page.reload();
  await page.waitForSelector("nav");
  await page.evaluate(() => document.fonts.ready);
  mkdirSync(screenshotDir, { recursive: true });
  return page;
}
