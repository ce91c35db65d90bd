import { act, cleanup, render } from "@testing-library/react";
import { I18nextProvider } from "react-i18next";
import { afterEach, describe, expect, it } from "vitest";
import i18n from "../i18n";
import { flush, installFakeShell } from "../testing/fakeShell";
import { RecordingOverlay } from "./RecordingOverlay";

afterEach(cleanup);

describe("a new stream's card", () => {
  it("takes the stream's first text even while the settings reads of its show are unanswered", async () => {
    const shell = installFakeShell().on("get_app_settings", () => ({ overlay_position: "bottom", app_language: "en" }));
    const { container } = render(
      <I18nextProvider i18n={i18n}>
        <RecordingOverlay />
      </I18nextProvider>,
    );
    for (let i = 0; i < 5; i++) await act(flush);
    const text = () => container.querySelector(".stext-cap");
    const showText = async (committed: string) => {
      await act(async () => shell.emit("stream-text-event", { committed, tentative: "" }));
      await act(flush);
    };

    await act(async () => shell.emit("show-overlay", "streaming"));
    for (let i = 0; i < 5; i++) await act(flush);
    await showText("the last stream");
    const lastCard = text();
    expect(lastCard?.textContent).toContain("the last stream");

    const replies = shell.defer("get_app_settings");
    await act(async () => shell.emit("show-overlay", "streaming"));
    await act(flush);
    await showText("the next stream");
    expect(text()?.textContent).toContain("the next stream");
    expect(text()).not.toBe(lastCard);

    for (let i = 0; i < 5; i++) {
      replies.splice(0).forEach((reply) => reply.resolve({ overlay_position: "bottom", app_language: "en" }));
      await act(flush);
    }
    expect(text()?.textContent).toContain("the next stream");
  });
});
