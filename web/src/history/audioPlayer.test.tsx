import { cleanup, fireEvent, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { draw, settle } from "../testing/settingsKit";
import { AudioPlayer, formatPlaybackTime, playbackProgress } from "./AudioPlayer";
import { createPlaybackCoordinator, PlaybackScope } from "./playbackCoordinator";

// jsdom's media elements do not play: play and pause only send their events here.
beforeEach(() => {
  vi.spyOn(HTMLMediaElement.prototype, "play").mockImplementation(function (this: HTMLMediaElement) {
    Object.defineProperty(this, "paused", { value: false, configurable: true });
    this.dispatchEvent(new Event("play"));
    return Promise.resolve();
  });
  vi.spyOn(HTMLMediaElement.prototype, "pause").mockImplementation(function (this: HTMLMediaElement) {
    Object.defineProperty(this, "paused", { value: true, configurable: true });
    this.dispatchEvent(new Event("pause"));
  });
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

describe("player figures", () => {
  it.each<[number, string]>([
    [0, "0:00"],
    [9.99, "0:09"],
    [61.5, "1:01"],
    [600, "10:00"],
    [Number.NaN, "0:00"],
    [Number.POSITIVE_INFINITY, "0:00"],
  ])("%d seconds read %s", (seconds, text) => {
    expect(formatPlaybackTime(seconds)).toBe(text);
  });

  it.each<[number, number, number]>([
    [1, 0, 0],
    [0, Number.NaN, 0],
    [5, 10, 50],
    [9.95, 10, 100],
    [-1, 10, 0],
  ])("position %d of %d fills %d %%", (position, duration, percent) => {
    expect(playbackProgress(position, duration)).toBe(percent);
  });
});

describe("playback coordinator", () => {
  it("pauses the element that played when another starts and forgets only the one playing", () => {
    const coordinator = createPlaybackCoordinator();
    const a = { pause: vi.fn() } as unknown as HTMLAudioElement;
    const b = { pause: vi.fn() } as unknown as HTMLAudioElement;
    coordinator.claim(a);
    coordinator.claim(b);
    expect(a.pause).toHaveBeenCalledTimes(1);
    coordinator.release(a);
    coordinator.claim(a);
    expect(b.pause).toHaveBeenCalledTimes(1);
  });
});

function audios(): HTMLAudioElement[] {
  return [...document.querySelectorAll("audio")];
}

function loadMetadata(audio: HTMLAudioElement, duration: number) {
  Object.defineProperty(audio, "duration", { value: duration, configurable: true });
  fireEvent(audio, new Event("loadedmetadata"));
}

describe("audio player", () => {
  it("loads its source on the first press and starts playing by itself", async () => {
    let give!: (address: string) => void;
    const load = vi.fn(() => new Promise<string | null>((resolve) => (give = resolve)));
    draw(<AudioPlayer onLoadRequest={load} />);
    const button = screen.getByRole<HTMLButtonElement>("button", { name: "Play" });
    fireEvent.click(button);
    await settle();
    expect(button.disabled).toBe(true);
    give("asset://localhost/%2Fr%2Fa.wav");
    await settle();
    expect(audios()[0].getAttribute("src")).toBe("asset://localhost/%2Fr%2Fa.wav");
    expect(screen.getByRole("button", { name: "Pause" })).toBeTruthy();
    expect(load).toHaveBeenCalledTimes(1);
  });

  it("stays without a source when none is given, and asks again on the next press", async () => {
    const load = vi.fn().mockResolvedValue(null);
    draw(<AudioPlayer onLoadRequest={load} />);
    fireEvent.click(screen.getByRole("button", { name: "Play" }));
    await settle();
    expect(audios()[0].hasAttribute("src")).toBe(false);
    fireEvent.click(screen.getByRole("button", { name: "Play" }));
    await settle();
    expect(load).toHaveBeenCalledTimes(2);
  });

  it("pauses the other player of the list when one starts", async () => {
    draw(
      <PlaybackScope>
        <AudioPlayer src="a.wav" />
        <AudioPlayer src="b.wav" />
      </PlaybackScope>,
    );
    const [first, second] = screen.getAllByRole("button", { name: "Play" });
    fireEvent.click(first);
    await settle();
    fireEvent.click(second);
    await settle();
    expect(screen.getAllByRole("button").map((b) => b.getAttribute("aria-label"))).toEqual(["Play", "Pause"]);
  });

  it("moves the audio only when a drag of the slider ends", async () => {
    draw(<AudioPlayer src="a.wav" />);
    const audio = audios()[0];
    loadMetadata(audio, 8);
    const slider = screen.getByRole<HTMLInputElement>("slider");
    expect(slider.max).toBe("8");
    expect(document.querySelector("[data-duration]")?.textContent).toBe("0:08");
    fireEvent.mouseDown(slider);
    fireEvent.change(slider, { target: { value: "5" } });
    expect(audio.currentTime).toBe(0);
    expect(document.querySelector("[data-position]")?.textContent).toBe("0:05");
    fireEvent.mouseUp(document);
    await settle();
    expect(audio.currentTime).toBe(5);
    fireEvent.change(slider, { target: { value: "2" } });
    expect(audio.currentTime).toBe(2);
  });

  it("shows the end position when the recording ends", async () => {
    draw(<AudioPlayer src="a.wav" />);
    const audio = audios()[0];
    loadMetadata(audio, 3);
    fireEvent.click(screen.getByRole("button", { name: "Play" }));
    await settle();
    fireEvent(audio, new Event("ended"));
    await settle();
    expect(document.querySelector("[data-position]")?.textContent).toBe("0:03");
    expect(screen.getByRole("button", { name: "Play" })).toBeTruthy();
  });
});
