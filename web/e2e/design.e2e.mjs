import { before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { join } from "node:path";
import { browserSuite, missingPrerequisite, screenshotDir } from "./browser.mjs";

const missing = missingPrerequisite();
if (missing && process.env.CI === "true") throw new Error(missing);

// Resolved token values and computed styles of the swatch page.
const probe = () => {
  const root = getComputedStyle(document.documentElement);
  const token = (name) => root.getPropertyValue(name).trim();
  const mix = (css) => {
    const el = document.createElement("div");
    el.style.background = css;
    document.body.append(el);
    const value = getComputedStyle(el).backgroundColor;
    el.remove();
    return value;
  };
  const logSurface = getComputedStyle(document.querySelector('[data-token="log-surface"]')).backgroundColor;
  return {
    text: token("--color-text"),
    background: token("--color-background"),
    frame: token("--color-frame"),
    frameRaised: token("--color-frame-raised"),
    rootSize: root.fontSize,
    rootLine: root.lineHeight,
    xs: getComputedStyle(document.querySelector('[data-size="xs"]')).fontSize,
    bodyColor: getComputedStyle(document.body).color,
    logSurfaceIs: {
      light6: logSurface === mix("color-mix(in oklab, #efeeec, black 6%)"),
      light15: logSurface === mix("color-mix(in oklab, #efeeec, black 15%)"),
      dark6: logSurface === mix("color-mix(in oklab, #141414, black 6%)"),
      dark15: logSurface === mix("color-mix(in oklab, #141414, black 15%)"),
    },
  };
};

const setTheme = (theme) =>
  theme === null ? document.documentElement.removeAttribute("data-theme") : document.documentElement.setAttribute("data-theme", theme);

describe("visual design", { skip: missing ?? false }, () => {
  const suite = browserSuite();
  let page;
  before(async () => {
    page = await suite.browser.context.newPage();
    await page.goto(`${suite.server.url}/e2e/design/index.html`);
    await page.waitForSelector("[data-vietnamese]");
    await page.evaluate(() => document.fonts.ready);
  });

  // [system scheme, data-theme, text, background, log surface]; the log surface darkens by the
  // system scheme, whatever theme is chosen.
  const themes = [
    ["dark", null, "#f3f1ee", "#141414", "dark15"],
    ["dark", "light", "#141414", "#efeeec", "light15"],
    ["dark", "dark", "#f3f1ee", "#141414", "dark15"],
    ["light", null, "#141414", "#efeeec", "light6"],
    ["light", "dark", "#f3f1ee", "#141414", "dark6"],
    ["light", "light", "#141414", "#efeeec", "light6"],
  ];

  for (const scheme of ["dark", "light"]) {
    it(`follows data-theme without a reload on a ${scheme} system`, async () => {
      await page.emulateMedia({ colorScheme: scheme });
      // A marker on the window survives only as long as the document is not reloaded.
      await page.evaluate(() => (window.quorvelNoReload = true));
      for (const [system, theme, text, background, logSurface] of themes.filter((row) => row[0] === scheme)) {
        await page.evaluate(setTheme, theme);
        const seen = await page.evaluate(probe);
        const label = `${system} system, data-theme ${theme}`;
        assert.equal(seen.text, text, label);
        assert.equal(seen.background, background, label);
        assert.equal(seen.frame, "#0c0c0d", label);
        assert.equal(seen.frameRaised, "#1c1c1d", label);
        assert.equal(seen.logSurfaceIs[logSurface], true, `${label}: log surface ${logSurface}`);
        assert.equal(seen.rootSize, "15px");
        assert.equal(seen.rootLine, "24px");
        assert.equal(seen.xs, "11.25px");
      }
      await page.evaluate(setTheme, null);
      await page.screenshot({ path: join(screenshotDir, `design-${scheme}.png`), fullPage: true });
      assert.equal(await page.evaluate(() => window.quorvelNoReload), true);
    });
  }

  it("loads the faces whose ranges the text needs, and names the CJK system faces", async () => {
    const loaded = await page.evaluate(() =>
      [...document.fonts].filter((f) => f.status === "loaded").map((f) => `${f.family.replaceAll('"', "")} ${f.weight} ${f.unicodeRange.slice(0, 11)}`),
    );
    for (const face of [
      "Urbanist 400 U+0-FF,",
      "Urbanist 600 U+0-FF,",
      "Space Mono 700 U+0-FF,",
      "Space Mono 400 U+102-103,",
    ]) {
      assert.ok(loaded.some((l) => l.startsWith(face)), `${face} loaded: ${loaded.join("; ")}`);
    }
    const families = await page.evaluate(() => ({
      body: getComputedStyle(document.body).fontFamily,
      mono: getComputedStyle(document.querySelector("[data-mono]")).fontFamily,
    }));
    assert.match(families.body, /^Urbanist, "Microsoft YaHei UI", "PingFang SC", "Noto Sans CJK SC", system-ui, sans-serif$/);
    assert.match(families.mono, /^"Space Mono", ui-monospace, "Cascadia Mono", monospace$/);
  });
});
