import { describe, expect, it } from "vitest";
import { barHeight, formatElapsed, smoothLevels } from "./overlayMath";

describe("overlay arithmetic", () => {
  it.each([
    [0, "0:00"],
    [7, "0:07"],
    [65, "1:05"],
    [600, "10:00"],
    [4500, "75:00"],
  ])("%i s reads %s", (seconds, text) => {
    expect(formatElapsed(seconds)).toBe(text);
  });

  it.each([
    [0, 3],
    [-1, 3],
    [0.5, 3 + Math.pow(0.5, 0.7) * 15],
    [1, 18],
    [2, 18],
  ])("level %f is a %f px bar", (level, height) => {
    expect(barHeight(level)).toBeCloseTo(height, 6);
  });

  it("weighs the previous level 0.7; missing, falsy and extra values count as 0 or are ignored", () => {
    const previous = Array.from({ length: 16 }, () => 1);
    const next = smoothLevels(previous, [1, 0, null, "x", 0.5]);
    expect(next).toHaveLength(16);
    [1, 0.7, 0.7, 0.7, 0.85].forEach((expected, i) => expect(next[i]).toBeCloseTo(expected, 12));
    expect(next.slice(5).every((v) => Math.abs(v - 0.7) < 1e-12)).toBe(true);
    expect(smoothLevels(previous, new Array(20).fill(1))).toEqual(previous);
    expect(smoothLevels(previous, null).every((v) => Math.abs(v - 0.7) < 1e-12)).toBe(true);
  });
});
