import { useEffect } from "react";

/**
 * Holds a core subscription for as long as the view is mounted; a subscription that arrives after
 * the view went away is ended at once. `subscribe` should be stable (useCallback).
 */
export function useCoreSubscription(subscribe: () => Promise<() => void>): void {
  useEffect(() => {
    let active = true;
    let stop: (() => void) | undefined;
    subscribe().then(
      (unsubscribe) => (active ? (stop = unsubscribe) : unsubscribe()),
      (error: unknown) => console.warn("Failed to subscribe:", error),
    );
    return () => {
      active = false;
      stop?.();
    };
  }, [subscribe]);
}
