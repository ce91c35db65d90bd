import { act, cleanup, fireEvent, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeShell, type FakeShell } from "../testing/fakeShell";
import { draw, settle } from "../testing/settingsKit";
import { DictationPad, PAD_TIMINGS } from "./DictationPad";

let core: FakeShell;
let recording: boolean;

beforeEach(() => {
  vi.useFakeTimers();
  recording = false;
  core = installFakeShell()
    .on("is_recording", () => recording)
    .on("toggle_dictation", () => {
      recording = !recording;
      return null;
    });
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

const padState = () => document.querySelector("[data-pad-state]")!.getAttribute("data-pad-state");
const talkButton = () => screen.getByRole("button", { name: /click to talk|listening|turning it into text/i });

async function openPad(onSuccess?: () => void) {
  draw(<DictationPad placeholder="Say something" onSuccess={onSuccess} />);
  await settle();
}

async function click() {
  fireEvent.click(talkButton());
  await settle();
}

async function advance(ms: number) {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
}

describe("DictationPad", () => {
  it("starts a dictation from idle and stops it from listening", async () => {
    await openPad();
    expect(padState()).toBe("idle");
    expect(talkButton().getAttribute("title")).toBe("Click to talk");
    await click();
    expect(padState()).toBe("listening");
    expect(talkButton().getAttribute("aria-label")).toBe("Listening… click again when you're done");
    await click();
    expect(padState()).toBe("working");
    expect(screen.getAllByText("Turning it into text…").length).toBeGreaterThan(0);
    expect(core.calls.map((c) => c.command)).toEqual(["is_recording", "toggle_dictation", "is_recording", "toggle_dictation"]);
  });

  it("goes to working when the talk button stops a recording started elsewhere", async () => {
    recording = true;
    await openPad();
    await click();
    expect(padState()).toBe("working");
  });

  it("ignores the talk button while working, also when clicked again at once", async () => {
    await openPad();
    await click();
    await click();
    const sent = core.callsOf("toggle_dictation").length;
    await click();
    await click();
    expect(padState()).toBe("working");
    expect(core.callsOf("toggle_dictation")).toHaveLength(sent);
  });

  it("sends one toggle for two clicks before the core has answered", async () => {
    const replies = core.defer("is_recording");
    await openPad();
    fireEvent.click(talkButton());
    fireEvent.click(talkButton());
    await settle();
    expect(replies).toHaveLength(1);
    replies[0].resolve(false);
    await settle();
    expect(core.callsOf("toggle_dictation")).toHaveLength(1);
    expect(padState()).toBe("listening");
  });

  it("keeps the focus in the text area when the talk button is pressed", async () => {
    await openPad();
    const box = screen.getByPlaceholderText("Say something");
    box.focus();
    const press = new MouseEvent("mousedown", { bubbles: true, cancelable: true });
    talkButton().dispatchEvent(press);
    expect(press.defaultPrevented).toBe(true);
    await click();
    expect(document.activeElement).toBe(box);
  });

  it("asks the recording state only after 1.5 s of listening, every 500 ms, and follows a stop from elsewhere", async () => {
    await openPad();
    await click();
    core.calls.length = 0;
    await advance(PAD_TIMINGS.listeningGrace - 1);
    expect(core.callsOf("is_recording")).toHaveLength(0);
    await advance(1);
    expect(core.callsOf("is_recording")).toHaveLength(1);
    await advance(PAD_TIMINGS.listeningPoll);
    expect(core.callsOf("is_recording")).toHaveLength(2);
    expect(padState()).toBe("listening");
    recording = false; // the shortcut stopped it
    await advance(PAD_TIMINGS.listeningPoll);
    expect(padState()).toBe("working");
    await advance(5 * PAD_TIMINGS.listeningPoll);
    expect(core.callsOf("is_recording")).toHaveLength(3);
  });

  it("falls back from working to idle after 15 s without a finished dictation", async () => {
    recording = true;
    await openPad();
    await click();
    await advance(PAD_TIMINGS.workingFallback - 1);
    expect(padState()).toBe("working");
    await advance(1);
    expect(padState()).toBe("idle");
  });

  it.each([
    ["orvana-session-finished", 0],
    ["usage-updated", 1],
  ] as const)("returns to idle on %s (success callback %i time(s)) and drops the fallback timer", async (event, successes) => {
    const onSuccess = vi.fn();
    recording = true;
    await openPad(onSuccess);
    await click();
    expect(padState()).toBe("working");
    act(() => core.emit(event, null));
    expect(padState()).toBe("idle");
    await click(); // a new dictation, listening
    await advance(PAD_TIMINGS.workingFallback);
    expect(padState()).not.toBe("idle");
    expect(onSuccess).toHaveBeenCalledTimes(successes);
  });

  it.each([
    ["orvana.notice.noLocalModel", "No local model yet. Download one to dictate offline."],
    ["orvana.notice.consentRequired", "Please read and accept the data notice in the Quorvel window first."],
    [
      "orvana.notice.signInRequired",
      "Sign in to your account in the Quorvel window, or switch to a local model or your own API key.",
    ],
  ])("a start the core refuses with %s says why and never shows the spinner", async (key, text) => {
    core.on("toggle_dictation", () => {
      core.emit("orvana-notice", { kind: "error", key, detail: null }); // refused: nothing records
      return null;
    });
    await openPad();
    await click();
    await advance(PAD_TIMINGS.listeningGrace + PAD_TIMINGS.listeningPoll);
    expect(padState()).toBe("idle");
    expect(screen.getByRole("alert").textContent).toBe(text);
    expect(screen.queryAllByText("Turning it into text…")).toHaveLength(0);
    expect(core.callsOf("is_recording")).toHaveLength(1); // no poll: the pad is not listening
  });

  it("a refusal that arrives after the toggle's reply ends the listening with its reason", async () => {
    core.on("toggle_dictation", () => null);
    await openPad();
    await click();
    expect(padState()).toBe("listening");
    act(() => core.emit("orvana-notice", { kind: "error", key: "orvana.notice.busy", detail: null }));
    expect(padState()).toBe("idle");
    expect(screen.getByRole("alert").textContent).toBe("Still finishing the previous dictation.");
    act(() => core.emit("orvana-notice", { kind: "info", key: "orvana.notice.usedLocalFallback", detail: null }));
    expect(screen.getByRole("alert").textContent).toBe("Still finishing the previous dictation.");
  });

  it("a microphone that cannot record says so, and the next talk clears the reason", async () => {
    core.on("toggle_dictation", () => {
      core.emit("recording-error", { error_type: "unknown", detail: "device is busy" });
      return null;
    });
    await openPad();
    await click();
    expect(padState()).toBe("idle");
    expect(screen.getByRole("alert").textContent).toBe("Failed to start recording: device is busy");
    core.on("toggle_dictation", () => {
      recording = true;
      return null;
    });
    await click();
    expect(padState()).toBe("listening");
    expect(screen.queryByRole("alert")).toBeNull();
  });

  it("counts a dictation started with the shortcut while the pad stays idle", async () => {
    const onSuccess = vi.fn();
    await openPad(onSuccess);
    act(() => core.emit("usage-updated", { minutes: 1 }));
    expect(padState()).toBe("idle");
    expect(onSuccess).toHaveBeenCalledTimes(1);
  });

  it.each([
    ["", false],
    ["   \n\t", false],
    [" hello ", true],
  ])("shows the copy button for %j: %s", async (text, shown) => {
    await openPad();
    fireEvent.change(screen.getByPlaceholderText("Say something"), { target: { value: text } });
    expect(screen.queryByRole("button", { name: "Copy" }) !== null).toBe(shown);
  });

  it("copies the text and shows Copied for 1.5 s", async () => {
    const writeText = vi.fn(() => Promise.resolve());
    Object.defineProperty(navigator, "clipboard", { value: { writeText }, configurable: true });
    await openPad();
    fireEvent.change(screen.getByPlaceholderText("Say something"), { target: { value: "dictated words" } });
    fireEvent.click(screen.getByRole("button", { name: "Copy" }));
    await settle();
    expect(writeText).toHaveBeenCalledWith("dictated words");
    expect(screen.getByRole("button", { name: "Copied" })).toBeTruthy();
    await advance(PAD_TIMINGS.copiedShown);
    expect(screen.getByRole("button", { name: "Copy" })).toBeTruthy();
  });

  it("listens while shown and stops listening and polling once gone", async () => {
    const view = draw(<DictationPad placeholder="Say something" />);
    await settle();
    expect(core.listenerCount("usage-updated")).toBe(1);
    expect(core.listenerCount("orvana-session-finished")).toBe(1);
    await click();
    view.unmount();
    await settle();
    expect(core.listenerCount("usage-updated")).toBe(0);
    expect(core.listenerCount("orvana-session-finished")).toBe(0);
    core.calls.length = 0;
    await advance(PAD_TIMINGS.workingFallback);
    expect(core.calls).toEqual([]);
  });
});
