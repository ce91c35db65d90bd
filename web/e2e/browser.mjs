// Shared set-up of the browser tests: the Vite dev server on a free loopback port and Debian's
// Chromium driven by playwright-core with a fresh profile.
import { existsSync, mkdirSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before } from "node:test";
import { fileURLToPath } from "node:url";
import { createServer } from "vite";
import { chromium } from "playwright-core";

export const chromiumPath = process.env.QUORVEL_CHROMIUM ?? "/usr/bin/chromium";
export const webRoot = fileURLToPath(new URL("..", import.meta.url));

// Why the browser tests cannot run here, or null.
export function missingPrerequisite() {
  return existsSync(chromiumPath) ? null : `${chromiumPath} is not installed (Debian package chromium)`;
}

// With `bridge` (a core's origin, see core.mjs) the pages' channel requests go to that core.
export async function startDevServer({ bridge } = {}) {
  const proxy = bridge ? { "/__ipc/": { target: bridge, changeOrigin: true } } : undefined;
  const server = await createServer({
    root: webRoot,
    configFile: join(webRoot, "vite.config.ts"),
    logLevel: "warn",
    server: { host: "127.0.0.1", port: 0, strictPort: false, hmr: false, proxy },
  });
  await server.listen();
  const { port } = server.httpServer.address();
  return { url: `http://127.0.0.1:${port}`, close: () => server.close() };
}

export async function launchBrowser({ colorScheme }) {
  const profile = mkdtempSync(join(tmpdir(), "quorvel-chromium-"));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: chromiumPath,
    headless: true,
    colorScheme,
    viewport: { width: 1100, height: 720 },
    args: [
      "--headless",
      "--no-sandbox",
      "--disable-gpu",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
    ],
  });
  return {
    context,
    close: async () => {
      await context.close();
      rmSync(profile, { recursive: true, force: true });
    },
  };
}

export const screenshotDir = process.env.QUORVEL_SCREENSHOTS ?? join(webRoot, "e2e", "out");

// The dev server and browser of the enclosing suite: started before its tests and closed after
// them; the returned record holds both while the tests run.
export function browserSuite({ colorScheme = "light" } = {}) {
  const suite = { server: null, browser: null };
  before(async () => {
    suite.server = await startDevServer();
    suite.browser = await launchBrowser({ colorScheme });
    mkdirSync(screenshotDir, { recursive: true });
  });
  after(async () => {
    await suite.browser?.close();
    await suite.server?.close();
  });
  return suite;
}
