import { cleanup, fireEvent, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { AccountStatus, AppSettings, Dashboard } from "../bindings";
import type { FakeShell } from "../testing/fakeShell";
import { binding, draw, loadSettingsPage, settle } from "../testing/settingsKit";
import { HomePage } from "./HomePage";
import { dashboardFigures, greetingKey, shortcutKeyLabels, weekChartLayout } from "./homeFigures";

describe("home figures", () => {
  it.each<[number, string]>([
    [0, "night"],
    [4, "night"],
    [5, "morning"],
    [11, "morning"],
    [12, "afternoon"],
    [17, "afternoon"],
    [18, "evening"],
    [23, "evening"],
  ])("hour %d greets %s", (hour, key) => {
    expect(greetingKey(hour)).toBe(`home.greeting.${key}`);
  });

  it.each<[string | undefined, string[]]>([
    [undefined, ["Ctrl", "Cmd"]],
    ["", ["Ctrl", "Cmd"]],
    ["control+meta", ["Ctrl", "Cmd"]],
    ["Command+Shift+space", ["Cmd", "Shift", "Space"]],
    ["alt+option+f5+k", ["Alt", "Option", "F5", "K"]],
  ])("binding %j shows the key caps %j", (given, caps) => {
    expect(shortcutKeyLabels(given)).toEqual(caps);
  });

  it.each<[string | undefined, "linux" | "macos", string[]]>([
    [undefined, "linux", ["Ctrl", "Super"]],
    ["ctrl+option+space", "linux", ["Ctrl", "Alt", "Space"]],
    ["command+shift+k", "linux", ["Super", "Shift", "K"]],
    ["option+command+space", "macos", ["Option", "Cmd", "Space"]],
  ])("binding %j shows on %s the key caps %j", (given, os, caps) => {
    expect(shortcutKeyLabels(given, os)).toEqual(caps);
  });

  it("finds the peak, the bars and the average line of a week", () => {
    const layout = weekChartLayout([1, 3, 3, 0, 0, 0, 2]);
    expect(layout.max).toBe(3);
    expect(layout.peak).toBe(1);
    expect(layout.average).toBeCloseTo(9 / 7);
    expect(layout.bars[3]).toBe(0);
    expect(layout.bars[1]).toBe(100);
    expect(layout.averageLine).toBeCloseTo(26 + (9 / 7 / 3) * 107);
  });

  it("draws no line and no peak for a week without dictations", () => {
    const layout = weekChartLayout([0, 0, 0, 0, 0, 0, 0]);
    expect(layout).toMatchObject({ max: 1, peak: null, average: 0, averageLine: null });
    expect(layout.bars).toEqual([0, 0, 0, 0, 0, 0, 0]);
  });

  it("labels days by their local weekday and keeps a last dictation only with inserted text", () => {
    const figures = dashboardFigures(week([0, 0, 0, 0, 0, 1, 3]), "en");
    expect(figures.days.map((d) => d.label)).toEqual(["Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"]);
    expect(figures.days.map((d) => d.today)).toEqual([false, false, false, false, false, false, true]);
    expect(figures).toMatchObject({ today: 3, yesterday: 1, difference: 2, total: 4 });
    expect(dashboardFigures({ days: [], last: { said: "a", inserted: "  ", at: 1 } }, "en")).toMatchObject({
      today: 0,
      yesterday: 0,
      last: null,
    });
  });
});

/** A week ending on Sunday 2026-12-13, `chars` spread over the last day. */
function week(counts: number[], chars = 0, last: Dashboard["last"] = null): Dashboard {
  return {
    days: counts.map((dictations, i) => ({
      date: `2026-12-${String(7 + i).padStart(2, "0")}`,
      dictations,
      chars: i === counts.length - 1 ? chars : 0,
    })),
    last,
  };
}

function account(pro: [number, number] | null, trial: [number, number] = [60_000 * 45, 60_000 * 60]): AccountStatus {
  const usage = ([remaining, granted]: [number, number]) => ({ remaining_ms: remaining, granted_ms: granted });
  return {
    email: "a@example.org",
    plan: pro ? "pro" : "free",
    trial: { status: "granted", used_ms: 0, release_at: null, ...usage(trial) },
    pro: pro ? ({ resets_at: Date.UTC(2027, 0, 15), ...usage(pro) } as AccountStatus["pro"]) : null,
  } as AccountStatus;
}

let shell: FakeShell;
beforeEach(() => {
  vi.spyOn(console, "warn").mockImplementation(() => {});
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

async function open(
  settings: AppSettings,
  dashboard: Dashboard | null = week([0, 0, 0, 0, 0, 0, 0]),
  status: AccountStatus | null | "never" = null,
) {
  shell = await loadSettingsPage(settings);
  shell.on("get_dashboard", () => {
    if (!dashboard) throw "the usage file is unreadable";
    return structuredClone(dashboard);
  });
  if (status === "never") shell.defer("account_status");
  else shell.on("account_status", () => status);
  shell.on("is_recording", () => false);
  const navigate = vi.fn();
  draw(<HomePage onNavigate={navigate} />);
  await settle();
  return navigate;
}

const text = (selector: string) => document.querySelector(selector)?.textContent ?? null;
const modes = () => screen.getAllByRole("radio").map((r) => [r.textContent, r.getAttribute("aria-checked")]);

describe("Home page", () => {
  it("shows the default key caps without a transcribe binding and asks for seven days", async () => {
    await open({ speech_provider: "local" });
    expect([...document.querySelectorAll("[data-hold-hint] kbd")].map((k) => k.textContent)).toEqual(["Ctrl", "Cmd"]);
    expect(shell.callsOf("get_dashboard")).toEqual([{ days: 7 }]);
  });

  it("shows the binding's keys in the hint and the empty last-dictation text", async () => {
    await open({ speech_provider: "local", bindings: { transcribe: binding("transcribe", "alt+space") } });
    expect(text("[data-hold-hint]")).toBe("HoldAlt+Spaceto talk, let go to paste.");
    expect(screen.getByText("Hold Alt + Space in any text box and say something. It shows up here.")).toBeTruthy();
  });

  it("turns clean-up on with the mode chosen while it was off", async () => {
    await open({ speech_provider: "local", cleanup_enabled: false, cleanup_mode: "clear" });
    shell.on("set_cleanup_mode", () => null).on("set_cleanup_enabled", () => null);
    expect(modes().map(([, on]) => on)).toEqual(["false", "false", "false"]);
    fireEvent.click(screen.getByRole("radio", { name: "Structured" }));
    await settle();
    expect(shell.callsOf("set_cleanup_mode")).toEqual([{ mode: "structured" }]);
    expect(shell.callsOf("set_cleanup_enabled")).toEqual([{ enabled: true }]);
    expect(modes()).toEqual([
      ["Raw", "false"],
      ["Clear", "false"],
      ["Structured", "true"],
    ]);
  });

  it("writes only the mode when clean-up is on", async () => {
    await open({ speech_provider: "local", cleanup_enabled: true, cleanup_mode: "clear" });
    shell.on("set_cleanup_mode", () => null);
    fireEvent.click(screen.getByRole("radio", { name: "Raw" }));
    await settle();
    expect(shell.callsOf("set_cleanup_mode")).toEqual([{ mode: "raw" }]);
    expect(shell.callsOf("set_cleanup_enabled")).toEqual([]);
  });

  it("draws an empty week: no line, no tag, zero figures", async () => {
    await open({ speech_provider: "local" });
    expect(document.querySelector("[data-average-line]")).toBeNull();
    expect(document.querySelector("[data-peak]")).toBeNull();
    expect(text("[data-today-line]")).toBe("0 yesterday");
    expect(text("[data-week-line]")).toBe("Nothing dictated yet");
    expect(screen.getByText("0 dictations, day by day")).toBeTruthy();
  });

  it("tags the peak day, draws the average and counts the characters", async () => {
    await open({ speech_provider: "local" }, week([1, 3, 3, 0, 0, 0, 2], 1000));
    expect(document.querySelector('[data-day="1"] [data-peak]')?.textContent).toBe("3");
    expect(document.querySelectorAll("[data-peak]")).toHaveLength(1);
    expect(document.querySelector("[data-average-line]")).not.toBeNull();
    expect(text("[data-week-line]")).toBe("About 111 per dictation");
    expect(screen.getByText("1,000")).toBeTruthy();
    expect(screen.getByText("9 dictations, day by day")).toBeTruthy();
  });

  it.each<[number[], number, string, boolean]>([
    [[1, 3], 1000, "2 more than yesterday", true],
    [[3, 1], 1000, "3 yesterday", false],
    [[0, 3], 1000, "About 333 per dictation", true],
  ])("days %j with %d characters", async (counts, chars, line, green) => {
    await open({ speech_provider: "local" }, week(counts, chars));
    const shown = [text("[data-today-line]"), text("[data-week-line]")];
    expect(shown).toContain(line);
    if (line.includes("yesterday")) {
      expect(document.querySelector("[data-today-line]")?.className.includes("emerald")).toBe(green);
    }
  });

  it("shows what was said only when it differs from what was pasted", async () => {
    await open({ speech_provider: "local" }, week([1], 5, { said: " hello ", inserted: "hello", at: 1700000000 }));
    expect(document.querySelector("[data-said]")).toBeNull();
    expect(text("[data-pasted]")).toBe("Pastedhello");
    cleanup();
    await open({ speech_provider: "local" }, week([1], 5, { said: "um hello", inserted: "Hello.", at: 1700000000 }));
    expect(text("[data-said]")).toBe("You saidum hello");
    cleanup();
    await open({ speech_provider: "local" }, week([1], 5, { said: "um", inserted: "   ", at: 1700000000 }));
    expect(document.querySelector("[data-pasted]")).toBeNull();
    expect(screen.getByText(/in any text box and say something/)).toBeTruthy();
  });

  it("shows placeholders while no dashboard and no account status have arrived", async () => {
    await open({ speech_provider: "quorvel_cloud" }, null, "never");
    expect(screen.getAllByText("··")).toHaveLength(3);
    expect(screen.getByText("Sign in to get 60 free minutes")).toBeTruthy();
  });

  it.each<[string, AccountStatus | null, string, string, string | null]>([
    ["signed out", null, "60", "Sign in to get 60 free minutes", null],
    ["on the trial", account(null), "45", "60 free minutes, one time", "75%"],
    ["on pro", account([600_000, 6_000_000]), "10", "Pro · renews 1/15/2027", "10%"],
  ])("cloud card %s", async (_, status, left, subtitle, bar) => {
    const navigate = await open({ speech_provider: "quorvel_cloud" }, week([0]), status);
    expect(screen.getByText(left)).toBeTruthy();
    expect(screen.getByText(subtitle)).toBeTruthy();
    const filled = document.querySelector<HTMLElement>("[data-minutes-bar]");
    expect(filled?.style.width ?? null).toBe(bar);
    fireEvent.click(screen.getByRole("button", { name: "Account & plan" }));
    expect(navigate).toHaveBeenCalledWith("account");
  });

  it.each<[string, string, string]>([
    ["local", "On-device", "Runs on this PC · uses no cloud minutes"],
    ["groq_whisper", "Groq Whisper", "Your own key · uses no cloud minutes"],
    ["soniox", "Soniox", "Your own key · uses no cloud minutes"],
  ])("engine card for %s", async (provider, name, subtitle) => {
    const navigate = await open({ speech_provider: provider as AppSettings["speech_provider"] });
    expect(screen.getByText(name)).toBeTruthy();
    expect(screen.getByText(subtitle)).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Settings" }));
    expect(navigate).toHaveBeenCalledWith("settings");
  });

  it("reloads the dashboard on usage-updated and on focus, and keeps it when a load fails", async () => {
    await open({ speech_provider: "local" }, week([0, 2]));
    shell.on("get_dashboard", () => week([2, 5]));
    shell.emit("usage-updated", null);
    await settle();
    expect(text("[data-today-line]")).toBe("3 more than yesterday");
    shell.on("get_dashboard", () => {
      throw "unreadable";
    });
    window.dispatchEvent(new Event("focus"));
    await settle();
    expect(shell.callsOf("get_dashboard")).toHaveLength(3);
    expect(text("[data-today-line]")).toBe("3 more than yesterday");
    expect(console.warn).toHaveBeenCalledWith("Failed to load dashboard:", "unreadable");
  });
});
