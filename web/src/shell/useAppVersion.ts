import { useEffect, useState } from "react";
import { appVersion } from "../foundation/platform";

/** The application's version text, or null until (or unless) the shell tells it. */
export function useAppVersion(): string | null {
  const [version, setVersion] = useState<string | null>(null);
  useEffect(() => {
    let active = true;
    appVersion().then(
      (value) => active && setVersion(value),
      (error: unknown) => console.error("Failed to get app version:", error),
    );
    return () => {
      active = false;
    };
  }, []);
  return version;
}
