import { act, cleanup, renderHook } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import type { ShortcutClash } from "../../bindings";
import { flush, installFakeShell } from "../../testing/fakeShell";
import { useShortcutClashes } from "./useShortcutClashes";

afterEach(cleanup);

const clash: ShortcutClash = {
  binding_id: "transcribe",
  shortcut: "option+space",
  reason: "held by the desktop",
  kind: "refused",
  desktop_entry: "",
  command: "",
};

describe("useShortcutClashes", () => {
  it("misses no clash the core notes while the first read is on its way", async () => {
    const shell = installFakeShell();
    let noted: ShortcutClash[] = [];
    shell.on("get_shortcut_clashes", () => {
      const answer = noted;
      if (noted.length === 0) {
        // The start-up's registration is refused just after the core answered the read.
        noted = [clash];
        shell.emit("shortcut-clashes-changed", null);
      }
      return answer;
    });
    const { result } = renderHook(() => useShortcutClashes());
    await act(flush);
    expect(result.current).toEqual([clash]);
  });

  it("an earlier read that answers late does not undo a later one", async () => {
    const shell = installFakeShell();
    const replies = shell.defer("get_shortcut_clashes");
    const { result } = renderHook(() => useShortcutClashes());
    await act(flush);
    act(() => shell.emit("shortcut-clashes-changed", null));
    await act(flush);
    expect(replies).toHaveLength(2);
    replies[1].resolve([clash]);
    await act(flush);
    replies[0].resolve([]);
    await act(flush);
    expect(result.current).toEqual([clash]);
  });

  it("stops following the changes when it goes", async () => {
    const shell = installFakeShell().on("get_shortcut_clashes", () => []);
    const { unmount } = renderHook(() => useShortcutClashes());
    await act(flush);
    expect(shell.listenerCount("shortcut-clashes-changed")).toBe(1);
    unmount();
    await act(flush);
    expect(shell.listenerCount("shortcut-clashes-changed")).toBe(0);
  });
});
