import { describe, expect, it } from "vitest";
import { placeTooltip } from "./tooltipPlacement";

const viewport = { width: 800, height: 600 };
const icon = (left: number, top: number) => ({ left, top, bottom: top + 16, width: 16 });

describe("placeTooltip", () => {
  it.each([
    ["room above, prefers top", icon(400, 300), "top", { side: "top", top: 232, left: 308, arrowLeft: 100 }],
    ["near the top, opens below", icon(400, 40), "top", { side: "bottom", top: 64, left: 308, arrowLeft: 100 }],
    ["exactly fits above", icon(400, 80), "top", { side: "top", top: 12 }],
    ["prefers bottom with room", icon(400, 300), "bottom", { side: "bottom", top: 324 }],
    ["near the bottom, opens above", icon(400, 540), "bottom", { side: "top", top: 472 }],
    ["near the right edge keeps 12 px", icon(780, 300), "top", { left: 588, arrowLeft: 188 }],
    ["near the left edge keeps 12 px", icon(0, 300), "top", { left: 12, arrowLeft: 12 }],
    ["close to the right edge moves the arrow", icon(700, 300), "top", { left: 588, arrowLeft: 120 }],
  ] as const)("%s", (_name, target, preferred, expected) => {
    expect(placeTooltip(target, preferred, viewport)).toMatchObject(expected);
  });

  it("uses the measured height once known", () => {
    expect(placeTooltip(icon(400, 300), "top", viewport, 100).top).toBe(192);
    expect(placeTooltip(icon(400, 100), "top", viewport, 100).side).toBe("bottom");
  });
});
