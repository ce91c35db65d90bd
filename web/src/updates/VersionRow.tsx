import { useTranslation } from "react-i18next";
import { Button } from "../components/Button";
import { SettingRow } from "../components/SettingRow";
import { useAppVersion } from "../shell/useAppVersion";
import { useSettings } from "../store/useSettings";
import { useUpdates } from "./useUpdates";

/** The About tab's version row: update status, the running version and the update action. */
export function VersionRow({ grouped = false }: { grouped?: boolean }) {
  const { t } = useTranslation();
  const version = useAppVersion();
  const updates = useUpdates();
  const { settings, updateChecksLocked } = useSettings();

  const status = (() => {
    switch (updates.phase) {
      case "checking":
        return t("updates.checking");
      case "downloading":
        return t("updates.downloadingProgress", { version: updates.version, progress: Math.round(updates.progress) });
      case "ready":
      case "manual":
        return t("updates.newVersion", { version: updates.version });
      case "installing":
        return t("updates.installing");
      default:
        return updates.upToDate ? t("updates.upToDate") : null;
    }
  })();
  const canCheck = updateChecksLocked === false && settings?.update_checks_enabled === true && updates.phase === "idle";

  return (
    <SettingRow
      title={t("settings.about.version.title")}
      description={t("settings.about.version.description")}
      grouped={grouped}
    >
      <div className="flex items-center gap-3">
        {status && <span className="text-sm text-text/60">{status}</span>}
        {version !== null && <span className="font-mono text-sm">v{version}</span>}
        {updates.phase === "ready" || updates.phase === "manual" ? (
          <Button size="sm" onClick={() => void updates.install()}>
            {t(updates.phase === "ready" ? "updates.restart" : "updates.download")}
          </Button>
        ) : (
          <Button size="sm" variant="secondary" disabled={!canCheck} onClick={() => void updates.check(true)}>
            {t("updates.checkNow")}
          </Button>
        )}
      </div>
    </SettingRow>
  );
}
