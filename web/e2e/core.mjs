// The real application core for browser tests: quorvel_ipc_host serves the built pages and
// answers their commands over its loopback bridge, with a settings store in a fresh data folder.
//
//   const core = await startCore();
//   const page = await openPage(browser.context, core, { window: "main", path: "/" });
//   await page.evaluate(() => window.__QUORVEL_IPC__.invoke("get_app_settings"));
//   await core.close();
//
// Pages of the Vite dev server (test pages importing source modules) reach the same core through
// the dev server's proxy: startDevServer({ bridge: core.origin }), then openPage with its url.
import { spawn } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync, rmSync, watch } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createInterface } from "node:readline";
import { webRoot } from "./browser.mjs";

// The host executable: QUORVEL_IPC_HOST (CTest sets it), else the first build that has one.
export function ipcHostPath() {
  if (process.env.QUORVEL_IPC_HOST) return process.env.QUORVEL_IPC_HOST;
  const built = ["ci", "release"].map((preset) => join(webRoot, "..", "build", preset, "bin", "quorvel_ipc_host"));
  return built.find((path) => existsSync(path)) ?? built[0];
}

// The built pages the host serves: QUORVEL_WEB_DIST, else web/dist.
export const pagesDir = process.env.QUORVEL_WEB_DIST ?? join(webRoot, "dist");

// Why the core cannot run here, or null.
export function missingCore() {
  if (!existsSync(ipcHostPath())) return `${ipcHostPath()} is not built (target quorvel_ipc_host)`;
  if (!existsSync(join(pagesDir, "index.html"))) return `no built web application in ${pagesDir}: run npm run build`;
  return null;
}

// Starts the host and resolves once its bridge accepts pages (the host's first line). `dataDir`:
// a data folder of the caller's, kept at the end (else a fresh one, removed); `args`: more of the
// host's options; `env`: variables added to the host's environment (QUORVEL_API_BASE, ...).
export async function startCore({ dataDir: given, args = [], env = {} } = {}) {
  const dataDir = given ?? mkdtempSync(join(tmpdir(), "quorvel-core-"));
  const host = spawn(ipcHostPath(), ["--data-dir", dataDir, "--pages", pagesDir, ...args], {
    stdio: ["pipe", "pipe", "inherit"],
    env: { ...process.env, ...env },
  });
  const exited = new Promise((resolve) => host.once("exit", (code, signal) => resolve({ code, signal })));
  const lines = createInterface({ input: host.stdout });
  const first = new Promise((resolve) => lines.once("line", resolve));
  const ready = await Promise.race([first, exited.then((how) => ({ exited: how }))]);
  if (typeof ready !== "string") {
    if (!given) rmSync(dataDir, { recursive: true, force: true });
    throw new Error(`quorvel_ipc_host ended before it was ready: ${JSON.stringify(ready.exited)}`);
  }
  const { origin, token } = JSON.parse(ready);
  const script = await fetch(`${origin}/__ipc/init.js`, { headers: { "X-Quorvel-Token": token } });
  if (!script.ok) throw new Error(`the bridge refused its start-up script: ${script.status}`);
  const channelScript = await script.text();
  const settingsPath = join(dataDir, "settings_store.json");
  let sent = 0;
  return {
    origin,
    token,
    dataDir,
    settingsPath,
    pid: host.pid,
    // The page start-up script for the window `label`.
    initScript: (label) =>
      `window.__QUORVEL_BRIDGE__ = ${JSON.stringify({ token, window: label })};\n${channelScript}`,
    // Sends the command `cmd` as the window `label` would, from the test and not from a page; its
    // reply goes to that window's channel, which nobody reads.
    invokeAs: async (label, cmd, args = {}) => {
      sent += 1;
      const response = await fetch(`${origin}/__ipc/send?window=${encodeURIComponent(label)}`, {
        method: "POST",
        headers: { "X-Quorvel-Token": token },
        body: JSON.stringify({ kind: "invoke", id: sent, cmd, args }),
      });
      if (response.status !== 204) throw new Error(`the bridge refused ${cmd}: ${response.status}`);
    },
    // The stored settings record once `ready(record)` holds for it, watching the store file.
    storedSettings: (ready) => waitForStore(settingsPath, ready),
    // Ends the host (it stops when its input closes) and removes a fresh data folder.
    close: async () => {
      lines.close();
      host.stdin.end();
      const how = await exited;
      if (!given) rmSync(dataDir, { recursive: true, force: true });
      if (how.code !== 0) throw new Error(`quorvel_ipc_host ended with ${JSON.stringify(how)}`);
    },
  };
}

// Opens a page as the window `window`: its channel goes to `core`. `path` is served by the core;
// `url` (a dev-server page) is opened as given.
export async function openPage(context, core, { window, path = "/", url } = {}) {
  const page = await context.newPage();
  await page.addInitScript({ content: core.initScript(window) });
  await page.goto(url ?? `${core.origin}${path}`);
  await page.waitForFunction(() => window.__QUORVEL_IPC__ !== undefined);
  return page;
}

// The commands `page` sends to its core from now on, as the bridge carries them: `calls(cmd)`
// is the arguments of each call of `cmd`, in the order sent.
export function recordInvokes(page) {
  const sent = [];
  page.on("request", (request) => {
    if (request.method() !== "POST" || !new URL(request.url()).pathname.endsWith("/__ipc/send")) return;
    const message = JSON.parse(request.postData() ?? "null");
    if (message?.kind === "invoke") sent.push({ cmd: message.cmd, args: message.args ?? {} });
  });
  return { calls: (cmd) => sent.filter((call) => call.cmd === cmd).map((call) => call.args) };
}

// Core events delivered to `page`, for what the test host does not run itself (a dictation, the
// log): `emit(event, payload)` and `emitAll([[event, payload], ...])` send them through the core's
// event relay and resolve once `page` has received them, which a fence event sent after them
// shows (the core delivers a window's events in order). They are sent by `page` itself, or with
// `core` by the test as the overlay window, which keeps the emits and their replies off the
// page's channel.
export async function coreEvents(page, { core } = {}) {
  await page.evaluate(() => {
    const ipc = window.__QUORVEL_IPC__;
    const fence = (window.__fence = { seen: 0, waiting: [] });
    const handler = ipc.transformCallback(({ payload }) => {
      fence.seen = payload;
      fence.waiting = fence.waiting.filter(([n, done]) => (n <= fence.seen ? done() : true));
    });
    return ipc.invoke("plugin:event|listen", { event: "e2e-fence", target: { kind: "Any" }, handler });
  });
  const fromPage = (events) =>
    page.evaluate(
      (list) => Promise.all(list.map(([event, payload]) => window.__QUORVEL_IPC__.invoke("plugin:event|emit", { event, payload }))),
      events,
    );
  const fromTest = async (events) => {
    for (const [event, payload] of events) await core.invokeAs("recording_overlay", "plugin:event|emit", { event, payload });
  };
  let fences = 0;
  const emitAll = async (list) => {
    fences += 1;
    const heard = page.evaluate(
      (n) => new Promise((done) => (window.__fence.seen >= n ? done() : window.__fence.waiting.push([n, done]))),
      fences,
    );
    await (core ? fromTest : fromPage)([...list, ["e2e-fence", fences]]);
    await heard;
  };
  return { emit: (event, payload = null) => emitAll([[event, payload]]), emitAll };
}

// The value of `read()` once it is not null, read again as the core's work lands.
export async function waitFor(read, { timeout = 10_000 } = {}) {
  const deadline = Date.now() + timeout;
  for (;;) {
    const value = read();
    if (value !== null) return value;
    if (Date.now() > deadline) throw new Error("timed out waiting");
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

function readStore(path) {
  try {
    return JSON.parse(readFileSync(path, "utf8")).settings ?? null;
  } catch {
    return null;
  }
}

// Resolves with the stored record when the store file holds one for which `ready` is true; the
// store writes by renaming a new file over it, so the folder is watched.
function waitForStore(path, ready) {
  return new Promise((resolve) => {
    const folder = join(path, "..");
    const check = () => {
      const record = readStore(path);
      if (record && ready(record)) {
        watcher.close();
        resolve(record);
      }
    };
    const watcher = watch(folder, check);
    check();
  });
}
