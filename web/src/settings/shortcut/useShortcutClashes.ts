import { useEffect, useState } from "react";
import { commands, listen, type ShortcutClash } from "../../bindings";

/** The bindings the desktop refused to register, kept current by "shortcut-clashes-changed". */
export function useShortcutClashes(): ShortcutClash[] {
  const [clashes, setClashes] = useState<ShortcutClash[]>([]);

  useEffect(() => {
    let active = true;
    let unlisten: (() => void) | undefined;
    const read = () =>
      commands.getShortcutClashes().then(
        (list) => active && setClashes(list),
        (error: unknown) => console.warn("Failed to fetch the shortcut clashes:", error),
      );
    void read();
    void listen("shortcut-clashes-changed", () => void read()).then((stop) => {
      if (active) unlisten = stop;
      else stop();
    });
    return () => {
      active = false;
      unlisten?.();
    };
  }, []);

  return clashes;
}
