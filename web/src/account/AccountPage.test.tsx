import { act, cleanup, fireEvent, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { AccountStatus } from "../bindings";
import { type FakeShell, installFakeShell } from "../testing/fakeShell";
import { draw, settle } from "../testing/settingsKit";
import { toast } from "../toast/toast";
import { isServiceAddress } from "./accountTexts";
import { AccountPage } from "./AccountPage";

function account(patch: Partial<AccountStatus> = {}): AccountStatus {
  return {
    email: "ada@example.org",
    plan: "free",
    trial: { status: "granted", granted_ms: 900_000, used_ms: 300_000, remaining_ms: 600_000, release_at: null },
    pro: null,
    hosted: { available: true, reason: null },
    devices: { used: 1, max: 3, list: [{ id: "d1", name: "Desk", current: true }] },
    limits: {} as AccountStatus["limits"],
    payments_enabled: true,
    ...patch,
  };
}

const pro = (patch: Partial<NonNullable<AccountStatus["pro"]>> = {}): AccountStatus["pro"] => ({
  interval: "month",
  status: "active",
  cancel_at_period_end: false,
  period_start: 0,
  resets_at: Date.UTC(2027, 0, 15, 12),
  granted_ms: 18_000_000,
  used_ms: 16_500_000,
  remaining_ms: 1_500_000,
  ...patch,
});

let shell: FakeShell;
let answer: () => unknown;

beforeEach(() => {
  vi.spyOn(console, "warn").mockImplementation(() => undefined);
  vi.spyOn(toast, "success").mockImplementation(() => undefined);
  vi.spyOn(toast, "error").mockImplementation(() => undefined);
  answer = () => null;
  shell = installFakeShell()
    .on("account_status", () => answer())
    .on("account_open_page", () => null)
    .on("account_sign_out", () => null)
    .on("plugin:opener|open_url", () => null);
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

async function show(status: AccountStatus | null) {
  answer = () => status;
  draw(<AccountPage />);
  await settle();
}

const text = (selector: string) => document.querySelector(selector)?.textContent ?? null;
const click = async (name: string) => {
  fireEvent.click(screen.getByRole("button", { name }));
  await settle();
};

describe("account page, signed in", () => {
  it("shows the pro allowance, minutes left, a red bar and the almost-used line", async () => {
    await show(account({ plan: "pro", pro: pro({ cancel_at_period_end: true }) }));
    expect(screen.getByText("Pro · 300 minutes a month")).toBeTruthy();
    expect(screen.getByText("25 min left")).toBeTruthy();
    const fill = document.querySelector<HTMLElement>("[data-usage-bar] [data-fill]")!;
    expect(fill.style.width).toBe(`${(16_500_000 / 18_000_000) * 100}%`);
    expect(fill.className).toContain("bg-error");
    expect(screen.getByText("Resets on Jan 15, 2027; unused minutes don't carry over · cancels at the end of this period")).toBeTruthy();
    expect(text("[data-almost-used]")).toMatch(/^This month's minutes are almost used up/);
    expect(screen.getByText("Pro").className).toContain("text-logo-primary");
  });

  it.each([
    ["59,999 ms left shows 0 minutes", pro({ remaining_ms: 59_999, used_ms: 17_940_001 }), "0 min left", true, "bg-error"],
    ["a tenth left is not almost used", pro({ remaining_ms: 1_800_000, used_ms: 16_200_000 }), "30 min left", false, "bg-error"],
    ["half used: primary colour", pro({ remaining_ms: 9_000_000, used_ms: 9_000_000 }), "150 min left", false, "bg-logo-primary"],
  ])("%s", async (_name, usage, left, almostUsed, colour) => {
    await show(account({ plan: "pro", pro: usage, trial: { ...account().trial, status: "denied" } }));
    expect(screen.getByText(left)).toBeTruthy();
    expect(document.querySelector("[data-almost-used]") !== null).toBe(almostUsed);
    expect(document.querySelector("[data-usage-bar] [data-fill]")!.className).toContain(colour);
  });

  it.each([
    ["granted", { status: "granted" }, "A one-time gift; it doesn't reset.", "10 min left", true],
    ["pending without a release time", { status: "pending" }, "", null, false],
    ["pending with a release time", { status: "pending", release_at: Date.UTC(2027, 0, 1, 14, 30) }, "Ready by about ", null, false],
    ["held names the support address", { status: "held" }, "Writing to support@quorvel.app speeds it up.", null, false],
    ["denied", { status: "denied" }, "Free minutes aren't available for this account.", null, false],
    ["a status without a text", { status: "paused" }, "", null, false],
  ])("trial %s", async (_name, trial, line, left, bar) => {
    await show(account({ trial: { ...account().trial, ...trial } }));
    expect(screen.getByText("15 free minutes, one time")).toBeTruthy();
    if (line === "") expect(text("[data-trial-line]")).toBe("");
    else expect(text("[data-trial-line]")).toContain(line);
    expect(screen.queryByText("10 min left") !== null).toBe(left !== null);
    expect(document.querySelector("[data-usage-bar]") !== null).toBe(bar);
    expect(screen.queryByRole("button", { name: /free cloud minutes/ })).toBeNull();
  });

  it("offers an unclaimed trial's minutes and opens the claim page", async () => {
    await show(account({ trial: { ...account().trial, status: "not_claimed", used_ms: 0 } }));
    expect(text("[data-trial-line]")).toBe("One quick check on the website and they're yours. No card required.");
    expect(document.querySelector("[data-usage-bar]")).toBeNull();
    expect(screen.queryByText(/min left/)).toBeNull();
    await click("Get 15 free cloud minutes");
    expect(shell.callsOf("account_open_page")).toEqual([{ page: "claim" }]);
  });

  it.each([
    ["unavailable with a known reason", { available: false, reason: "trial_exhausted" }, "free minutes used up"],
    ["unavailable with an unknown reason", { available: false, reason: "maintenance" }, "maintenance"],
    ["unavailable without a reason", { available: false, reason: null }, null],
    ["available", { available: true, reason: "trial_exhausted" }, null],
  ])("hosted dictation %s", async (_name, hosted, line) => {
    await show(account({ hosted }));
    expect(text("[data-hosted-line]")).toBe(line);
    if (line) expect(document.querySelector("[data-hosted-line]")!.className).toContain("text-warning");
  });

  it.each([
    ["free plan", { plan: "free" }, "About Pro", "pricing"],
    ["pro plan with payments", { plan: "pro", pro: pro() }, "Manage subscription", "account"],
    ["pro plan without payments", { plan: "pro", pro: pro(), payments_enabled: false }, null, null],
  ])("the last row's button on the %s", async (_name, patch, button, page) => {
    await show(account(patch));
    for (const name of ["About Pro", "Manage subscription"])
      expect(screen.queryByRole("button", { name }) !== null).toBe(name === button);
    if (button) {
      await click(button);
      expect(shell.callsOf("account_open_page")).toEqual([{ page }]);
    }
  });

  it("lists the signed-in computers in order, naming unnamed ones and marking this one", async () => {
    const list = [
      { id: "a", name: "Studio", current: false },
      { id: "b", name: null, current: true },
      { id: "c", name: "Laptop", current: false },
    ];
    await show(account({ devices: { used: 3, max: 3, list } }));
    expect(screen.getByText("3 of 3")).toBeTruthy();
    expect([...document.querySelectorAll("[data-device]")].map((row) => row.textContent)).toEqual([
      "Studio",
      "Unnamed computerThis computer",
      "Laptop",
    ]);
  });

  it("signs out and reads again; a signed_out event shows no toast", async () => {
    await show(account());
    answer = () => null;
    await click("Sign out");
    expect(shell.callsOf("account_sign_out")).toHaveLength(1);
    expect(screen.getByRole("button", { name: "Sign in / sign up" })).toBeTruthy();
    await act(async () => shell.emit("account-changed", "signed_out"));
    await settle();
    expect(toast.success).not.toHaveBeenCalled();
    expect(toast.error).not.toHaveBeenCalled();
  });

  it("keeps the shown status when a later read fails", async () => {
    await show(account());
    answer = () => {
      throw "network";
    };
    await act(async () => window.dispatchEvent(new Event("focus")));
    await settle();
    expect(screen.getByText("ada@example.org")).toBeTruthy();
    expect(document.querySelector("[data-load-error]")).toBeNull();
  });
});

describe("account page, signing in", () => {
  const started = { user_code: "WDJB-MJHT", verification_url: "https://quorvel.app/device?code=WDJB-MJHT" };

  it("shows nothing before the first answer, and the load failure with its reason text", async () => {
    const held = shell.defer("account_status");
    draw(<AccountPage />);
    await settle();
    expect(document.querySelector("section")).toBeNull();
    held[0].reject("network");
    await settle();
    expect(text("[data-load-error]")).toBe("Couldn't load your account (network error)");
    expect(screen.getByRole("button", { name: "Sign in / sign up" })).toBeTruthy();
  });

  it("shows the code, opens the page again, and after Cancel still greets a sign-in that the core finishes", async () => {
    await show(null);
    const call = shell.defer("account_sign_in");
    await click("Sign in / sign up");
    expect((screen.getByRole("button", { name: "Sign in / sign up" }) as HTMLButtonElement).disabled).toBe(true);
    call[0].resolve(started);
    await settle();
    expect(text("[data-user-code]")).toBe("WDJB-MJHT");
    expect(screen.getByText(/^quorvel\.app has opened in your browser/)).toBeTruthy();
    await click("Open the page again");
    expect(shell.callsOf("plugin:opener|open_url")).toEqual([{ url: started.verification_url }]);

    await click("Cancel");
    expect(document.querySelector("[data-user-code]")).toBeNull();
    expect((screen.getByRole("button", { name: "Sign in / sign up" }) as HTMLButtonElement).disabled).toBe(false);

    answer = () => account();
    await act(async () => shell.emit("account-changed", "signed_in"));
    await settle();
    expect(toast.success).toHaveBeenCalledWith("Signed in to Quorvel");
    expect(screen.getByText("ada@example.org")).toBeTruthy();
  });

  it.each([
    ["expired", "the code expired — start signing in again"],
    ["device_limit", "too many computers are signed in — sign one out first"],
    ["server_gone", "server_gone"],
  ])("a sign-in the core reports as %s closes the code view with the reason", async (reason, description) => {
    await show(null);
    shell.on("account_sign_in", () => started);
    await click("Sign in / sign up");
    await act(async () => shell.emit("account-changed", reason));
    await settle();
    expect(document.querySelector("[data-user-code]")).toBeNull();
    expect(toast.error).toHaveBeenCalledWith("Sign-in didn't finish", { description });
    expect(shell.callsOf("account_status")).toHaveLength(2);
  });

  it("a refused sign-in shows the reason and enables the button again", async () => {
    await show(null);
    shell.on("account_sign_in", () => {
      throw "timeout";
    });
    await click("Sign in / sign up");
    expect(toast.error).toHaveBeenCalledWith("Sign-in didn't finish", { description: "timed out" });
    expect((screen.getByRole("button", { name: "Sign in / sign up" }) as HTMLButtonElement).disabled).toBe(false);
    expect(document.querySelector("[data-user-code]")).toBeNull();
  });

  it("does not open a verification address outside the service's site", async () => {
    await show(null);
    shell.on("account_sign_in", () => ({ ...started, verification_url: "https://evil.example/device" }));
    await click("Sign in / sign up");
    await click("Open the page again");
    expect(shell.callsOf("plugin:opener|open_url")).toEqual([]);
  });

  it("forgets the waiting code when the page is shown again", async () => {
    await show(null);
    shell.on("account_sign_in", () => started);
    await click("Sign in / sign up");
    cleanup();
    draw(<AccountPage />);
    await settle();
    expect(document.querySelector("[data-user-code]")).toBeNull();
  });
});

describe("verification addresses", () => {
  it.each([
    ["https://quorvel.app/device", true],
    ["https://auth.quorvel.app/device?c=1", true],
    ["http://quorvel.app/device", false],
    ["https://quorvel.app.evil.example/device", false],
    ["https://evilquorvel.app/", false],
    ["https://user:pw@quorvel.app/", false],
    ["javascript:alert(1)", false],
    ["not a url", false],
  ])("%s → %s", (address, allowed) => {
    expect(isServiceAddress(address, "https://quorvel.app")).toBe(allowed);
  });
});
