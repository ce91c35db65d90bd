import { useEffect, useState } from "react";
import { commands } from "../../bindings";

/**
 * The core's notice where the desktop offers applications no global shortcuts: what to bind in the
 * desktop's keyboard settings instead. Nothing where shortcuts can be registered.
 */
export function SystemShortcutsNotice() {
  const [notice, setNotice] = useState<string | null>(null);

  useEffect(() => {
    let active = true;
    commands.getSystemShortcutsNotice().then(
      (text) => active && setNotice(text),
      (error: unknown) => console.warn("Failed to fetch the system shortcuts notice:", error),
    );
    return () => {
      active = false;
    };
  }, []);

  if (!notice) return null;
  return (
    <p role="status" className="bg-warning/10 px-4 py-3 text-sm">
      {notice}
    </p>
  );
}
