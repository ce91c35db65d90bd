import { useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import { invoke } from "../bindings";
import { Button } from "../components/Button";
import { platformName } from "../foundation/platform";
import { WarningIcon } from "./icons";

const checkAccessibility = () => invoke<boolean>("plugin:macos-permissions|check_accessibility_permission");

type BannerState = "unknown" | "granted" | "request" | "verify";

function MissingAccessibility() {
  const { t } = useTranslation();
  const [state, setState] = useState<BannerState>("unknown");

  useEffect(() => {
    let active = true;
    checkAccessibility().then(
      (granted) => active && setState(granted ? "granted" : "request"),
      (error: unknown) => console.warn("Failed to check accessibility permission:", error),
    );
    return () => {
      active = false;
    };
  }, []);

  const onClick = async () => {
    if (state === "request") {
      try {
        await invoke("plugin:macos-permissions|request_accessibility_permission");
      } catch (error) {
        console.error("Error requesting permissions:", error);
      }
      setState("verify");
    } else if (state === "verify") {
      const granted = await checkAccessibility().catch(() => false);
      if (granted) setState("granted");
    }
  };

  if (state === "unknown" || state === "granted") return null;
  return (
    <div role="alert" className="flex items-center gap-3 rounded-[20px] border border-warning/30 bg-warning/10 px-4 py-3 text-sm">
      <WarningIcon className="size-4 shrink-0 text-warning" />
      <span className="min-w-0 flex-1">{t("accessibility.permissionsDescription")}</span>
      <Button size="sm" variant="warning" onClick={() => void onClick()}>
        {t("accessibility.openSettings")}
      </Button>
    </div>
  );
}

/** On macOS, asks for the accessibility permission while it is missing. */
export function AccessibilityBanner() {
  return platformName() === "macos" ? <MissingAccessibility /> : null;
}
