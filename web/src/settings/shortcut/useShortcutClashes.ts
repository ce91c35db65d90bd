import { useEffect, useState } from "react";
import { commands, listen, type ShortcutClash } from "../../bindings";

/** The bindings the desktop refused to register, kept current by "shortcut-clashes-changed". */
export function useShortcutClashes(): ShortcutClash[] {
  const [clashes, setClashes] = useState<ShortcutClash[]>([]);

  useEffect(() => {
    let active = true;
    let asked = 0;
    let unlisten: (() => void) | undefined;
    // Only the latest read's answer is shown, so an earlier one that comes late cannot undo it.
    const read = () => {
      const ask = ++asked;
      return commands.getShortcutClashes().then(
        (list) => active && ask === asked && setClashes(list),
        (error: unknown) => console.warn("Failed to fetch the shortcut clashes:", error),
      );
    };
    // The listener is in place before the first read, so a clash noted in between is not missed.
    void listen("shortcut-clashes-changed", () => void read()).then(
      (stop) => {
        if (!active) return stop();
        unlisten = stop;
        void read();
      },
      (error: unknown) => {
        console.warn("Cannot follow the shortcut clashes:", error);
        if (active) void read();
      },
    );
    return () => {
      active = false;
      unlisten?.();
    };
  }, []);

  return clashes;
}
