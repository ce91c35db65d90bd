import { cleanup, fireEvent, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { FakeShell } from "../testing/fakeShell";
import { draw, loadSettingsPage, settle } from "../testing/settingsKit";
import { settingsStore } from "../store/useSettings";
import { toast } from "../toast/toast";
import { DictionaryPage } from "./DictionaryPage";
import { cleanTerm, parseTerms, withAddedTerms, withoutTerm } from "./terms";

describe("term parsing", () => {
  it.each<[string, string[]]>([
    ["Foo, bar；baz、qux\nquux", ["Foo", "bar", "baz", "qux", "quux"]],
    ["alpha,,, beta", ["alpha", "beta"]],
    [" ,; ;, ", []],
    ['say "hi" <now>', ["say hi now"]],
    ["New     York", ["New York"]],
    ["New\tYork", ["New York"]],
    ["it's，O'Neil", ["its", "ONeil"]],
    ["a\u00a0\u3000b", ["a b"]],
    ["x".repeat(51), []],
    [`${"x".repeat(51)}, ok`, ["ok"]],
    ["x".repeat(50), ["x".repeat(50)]],
  ])("%j gives %j", (input, terms) => {
    expect(parseTerms(input)).toEqual(terms);
  });

  it("cleans a whole input for the duplicate message", () => {
    expect(cleanTerm('  "Kubernetes"  ')).toBe("Kubernetes");
  });

  it.each<[string[], string, string[] | null]>([
    [[], "Foo, bar；baz、qux\nquux", ["quux", "qux", "baz", "bar", "Foo"]],
    [["A"], "b, B, c", ["c", "b", "A"]],
    [["Kubernetes"], "kubernetes", null],
    [["Kubernetes"], "KUBERNETES, Helm", ["Helm", "Kubernetes"]],
    [["A"], ",,,", null],
  ])("adding to %j the input %j gives %j", (existing, input, next) => {
    expect(withAddedTerms(existing, input)).toEqual(next);
  });

  it("removes only the exact term", () => {
    expect(withoutTerm(["Foo", "foo", "Foo"], "Foo")).toEqual(["foo"]);
  });
});

describe("Dictionary page", () => {
  let shell: FakeShell;
  let errorToast: ReturnType<typeof vi.spyOn>;
  beforeEach(() => {
    errorToast = vi.spyOn(toast, "error").mockImplementation(() => {});
    vi.spyOn(console, "error").mockImplementation(() => {});
  });
  afterEach(() => {
    cleanup();
    vi.restoreAllMocks();
  });

  const field = () => screen.getByRole<HTMLInputElement>("textbox");
  const addButton = () => screen.getByRole<HTMLButtonElement>("button", { name: "Add" });
  const pills = () => screen.queryAllByRole("listitem").map((li) => li.textContent);
  const type = (text: string) => fireEvent.change(field(), { target: { value: text } });

  async function open(words: string[]) {
    shell = await loadSettingsPage({ custom_words: words });
    shell.on("update_custom_words", () => null);
    draw(<DictionaryPage />);
    await settle();
  }

  it("adds the typed terms in front of the list and clears the field", async () => {
    await open(["A"]);
    type("b, B, c");
    fireEvent.submit(field().form!);
    await settle();
    expect(shell.callsOf("update_custom_words")).toEqual([{ words: ["c", "b", "A"] }]);
    expect(pills()).toEqual(["c", "b", "A"]);
    expect(field().value).toBe("");
    expect(screen.getByText("3 terms")).toBeTruthy();
  });

  it("shows the duplicate toast and keeps the field for a term already listed", async () => {
    await open(["Kubernetes"]);
    type("kubernetes");
    fireEvent.click(addButton());
    await settle();
    expect(errorToast).toHaveBeenCalledWith('"kubernetes" is already in your dictionary');
    expect(shell.callsOf("update_custom_words")).toEqual([]);
    expect(field().value).toBe("kubernetes");
    expect(screen.getByText("1 term")).toBeTruthy();
  });

  it("disables Add while no valid term is typed", async () => {
    await open([]);
    expect(screen.getByText(/^Nothing here yet/)).toBeTruthy();
    for (const [text, enabled] of [
      ["", false],
      [" ;, ", false],
      ["x".repeat(51), false],
      [`${"x".repeat(51)}, y`, true],
    ] as const) {
      type(text);
      expect(addButton().disabled, text).toBe(!enabled);
    }
    type("x".repeat(51));
    fireEvent.submit(field().form!);
    await settle();
    expect(shell.callsOf("update_custom_words")).toEqual([]);
  });

  it("removes a term by its exact spelling", async () => {
    await open(["Foo", "foo"]);
    fireEvent.click(screen.getByRole("button", { name: "Remove Foo" }));
    await settle();
    expect(shell.callsOf("update_custom_words")).toEqual([{ words: ["foo"] }]);
    expect(pills()).toEqual(["foo"]);
  });

  it("locks the controls during a write and keeps the typed terms when it fails", async () => {
    await open(["A"]);
    const replies = shell.defer("update_custom_words");
    type("Supabase, useEffect");
    fireEvent.click(addButton());
    await settle();
    expect(field().disabled).toBe(true);
    expect(addButton().disabled).toBe(true);
    expect(screen.getByRole<HTMLButtonElement>("button", { name: "Remove A" }).disabled).toBe(true);
    replies[0].reject("store is read-only");
    await settle();
    expect(settingsStore.getState().settings?.custom_words).toEqual(["A"]);
    expect(pills()).toEqual(["A"]);
    expect(field().disabled).toBe(false);
    expect(field().value).toBe("Supabase, useEffect");
  });
});
