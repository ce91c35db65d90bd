import { act, cleanup, render } from "@testing-library/react";
import { I18nextProvider } from "react-i18next";
import { afterEach, describe, expect, it } from "vitest";
import i18n from "../i18n";
import { flush, installFakeShell, type FakeShell } from "../testing/fakeShell";
import { RecordingOverlay } from "./RecordingOverlay";
import { OVERLAY_READY_EVENT } from "./useOverlayState";

afterEach(cleanup);

const EVENTS = ["show-overlay", "hide-overlay", "orvana-notice", "recording-ready", "mic-level"];

// A shell whose core tells the page, when it reports that it listens, what it missed.
function shellReplaying(missed: [string, unknown][]): { shell: FakeShell; listening: Record<string, number>[] } {
  const listening: Record<string, number>[] = [];
  const shell = installFakeShell().on("get_app_settings", () => ({ overlay_position: "bottom", app_language: "en" }));
  shell.on("plugin:event|emit", (args) => {
    if (args.event !== OVERLAY_READY_EVENT) return null;
    listening.push(Object.fromEntries(EVENTS.map((name) => [name, shell.listenerCount(name)])));
    queueMicrotask(() => missed.forEach(([event, payload]) => shell.emit(event, payload)));
    return null;
  });
  return { shell, listening };
}

// The overlay page once its subscriptions, its report and what it was told have run.
async function drawOverlay(): Promise<HTMLElement> {
  const { container } = render(
    <I18nextProvider i18n={i18n}>
      <RecordingOverlay />
    </I18nextProvider>,
  );
  for (let i = 0; i < 5; i++) await act(flush);
  return container;
}

describe("the overlay page that starts after its show", () => {
  it("reports once it listens to every overlay event, and draws what the core tells it then", async () => {
    const { listening } = shellReplaying([
      ["show-overlay", "recording"],
      ["recording-ready", null],
    ]);
    const container = await drawOverlay();
    expect(listening).toHaveLength(1);
    for (const name of EVENTS) expect(listening[0][name], name).toBeGreaterThanOrEqual(1);
    expect(container.querySelector(".scard.compact .swave.ready")).not.toBeNull();
  });

  it("stays empty when nothing is on screen", async () => {
    const { listening } = shellReplaying([]);
    const container = await drawOverlay();
    expect(listening).toHaveLength(1);
    expect(container.querySelector(".scard")).toBeNull();
  });
});
