import { useEffect, useState } from "react";
import { commands, listen, type Dashboard } from "../bindings";
import { DASHBOARD_DAYS } from "./homeFigures";

/**
 * The usage dashboard while the view lives: loaded when shown, on every `usage-updated` and when
 * the window gains focus; a failed load keeps the last one, a reply after the view went away is dropped.
 */
export function useDashboard(): Dashboard | null {
  const [dashboard, setDashboard] = useState<Dashboard | null>(null);

  useEffect(() => {
    let shown = true;
    let unlisten: (() => void) | undefined;
    const load = () => {
      commands.getDashboard(DASHBOARD_DAYS).then(
        (reply) => {
          if (shown) setDashboard(reply);
        },
        (error: unknown) => console.warn("Failed to load dashboard:", error),
      );
    };
    load();
    listen("usage-updated", load).then(
      (stop) => (shown ? (unlisten = stop) : stop()),
      (error: unknown) => console.warn("Failed to subscribe:", error),
    );
    window.addEventListener("focus", load);
    return () => {
      shown = false;
      unlisten?.();
      window.removeEventListener("focus", load);
    };
  }, []);

  return dashboard;
}
