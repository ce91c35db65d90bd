import { useTranslation } from "react-i18next";
import { RefreshIcon } from "../shell/icons";
import { useUpdates } from "./useUpdates";

const firstLineKey = { ready: "updates.restart", manual: "updates.download", installing: "updates.installing" } as const;

/** The header's pill while an update is ready, waiting for a manual download, or installing. */
export function UpdateButton() {
  const { t } = useTranslation();
  const { phase, version, install } = useUpdates();
  if (phase !== "ready" && phase !== "manual" && phase !== "installing") return null;
  return (
    <button
      type="button"
      disabled={phase === "installing"}
      onClick={() => void install()}
      className="flex h-full shrink-0 items-center gap-2.5 rounded-[20px] bg-logo-primary px-4 text-start text-white transition-colors hover:bg-logo-primary/90 disabled:cursor-not-allowed disabled:opacity-70"
    >
      <RefreshIcon className={`size-4 ${phase === "installing" ? "animate-spin" : ""}`} />
      <span className="flex flex-col leading-tight">
        <span className="text-[13px] font-semibold">{t(firstLineKey[phase])}</span>
        <span className="text-[11px] opacity-85">{t("updates.newVersion", { version })}</span>
      </span>
    </button>
  );
}
