import { useCallback, useEffect, useState } from "react";
import { commands, listen, type AccountStatus } from "../bindings";

/** Not yet known (undefined), signed out (null), or the reported status. */
export type AccountStatusValue = AccountStatus | null | undefined;

export const ACCOUNT_REFRESH_INTERVAL_MS = 60_000;

/**
 * The account status for a view: read when shown, on `account-changed`, when the window
 * regains focus and on an interval while the document is visible. An error keeps the value
 * and is kept in `loadError` until the next successful read.
 */
export function useAccountStatus(intervalMs = ACCOUNT_REFRESH_INTERVAL_MS): {
  status: AccountStatusValue;
  loadError: string | null;
  refresh: () => Promise<void>;
} {
  const [status, setStatus] = useState<AccountStatusValue>(undefined);
  const [loadError, setLoadError] = useState<string | null>(null);
  const refresh = useCallback(async () => {
    try {
      const reply = await commands.accountStatus();
      if (reply.status === "ok") {
        setStatus(reply.data);
        setLoadError(null);
      } else setLoadError(reply.error);
    } catch (error) {
      setLoadError(error instanceof Error ? error.message : String(error));
    }
  }, []);

  useEffect(() => {
    let active = true;
    let unlisten: (() => void) | undefined;
    void refresh();
    void listen("account-changed", () => void refresh()).then((stop) => {
      if (active) unlisten = stop;
      else stop();
    });
    const onFocus = () => void refresh();
    window.addEventListener("focus", onFocus);
    const timer = setInterval(() => {
      if (document.visibilityState === "visible") void refresh();
    }, intervalMs);
    return () => {
      active = false;
      unlisten?.();
      window.removeEventListener("focus", onFocus);
      clearInterval(timer);
    };
  }, [refresh, intervalMs]);

  return { status, loadError, refresh };
}
