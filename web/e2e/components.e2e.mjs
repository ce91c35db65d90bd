import { before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { browserSuite, missingPrerequisite } from "./browser.mjs";

const missing = missingPrerequisite();
if (missing && process.env.CI === "true") throw new Error(missing);

describe("tooltip placement", { skip: missing ?? false }, () => {
  const suite = browserSuite();
  let page;
  before(async () => {
    page = await suite.browser.context.newPage();
    await page.setViewportSize({ width: 800, height: 600 });
    await page.goto(`${suite.server.url}/e2e/components/index.html`);
    await page.waitForSelector("[data-spot='middle']");
  });

  const open = async (spot) => {
    const icon = page.locator(`[data-spot='${spot}'] [aria-label='More information']`);
    await icon.hover();
    const tip = page.getByRole("tooltip");
    await tip.waitFor({ state: "visible" });
    const result = await page.evaluate(() => {
      const tip = document.querySelector("[role='tooltip']").getBoundingClientRect();
      const arrow = document.querySelector("[data-arrow]");
      return { tip: { top: tip.top, bottom: tip.bottom, left: tip.left, right: tip.right }, side: arrow.dataset.arrow };
    });
    const iconBox = await icon.boundingBox();
    await page.mouse.move(400, 580);
    await tip.waitFor({ state: "detached" });
    return { ...result, icon: iconBox };
  };

  it("a row near the top opens its tooltip below the icon", async () => {
    const { tip, icon, side } = await open("top");
    assert.equal(side, "bottom");
    assert.equal(Math.round(tip.top), Math.round(icon.y + icon.height + 8));
  });

  it("a row in the middle opens above, centred on the icon", async () => {
    const { tip, icon, side } = await open("middle");
    assert.equal(side, "top");
    assert.equal(Math.round(tip.bottom), Math.round(icon.y - 8));
    assert.equal(Math.round((tip.left + tip.right) / 2), Math.round(icon.x + icon.width / 2));
  });

  it("a row at the right edge keeps a 12 px margin", async () => {
    const { tip } = await open("right");
    assert.equal(Math.round(tip.right), 800 - 12);
  });
});
