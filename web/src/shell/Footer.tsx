import { useTranslation } from "react-i18next";
import { ModelSelector } from "../models/ModelSelector";
import { useSettings } from "../store/useSettings";
import { useAppVersion } from "./useAppVersion";

/** The cloud provider's name in the footer; every provider but the named ones is Soniox. */
export function cloudProviderName(provider: string): string {
  if (provider === "groq_whisper") return "Groq Whisper";
  if (provider === "quorvel_cloud") return "Quorvel Cloud";
  return "Soniox";
}

/** The line under the content panel: the speech engine and the application's version. */
export function Footer() {
  const { t } = useTranslation();
  const { settings } = useSettings();
  const version = useAppVersion();
  const provider = settings?.speech_provider ?? "soniox";
  return (
    <footer className="flex h-6 shrink-0 items-center justify-between px-3 text-xs text-white/45">
      {/* The model selector's drop-up rises above the footer, so its box does not clip. */}
      <div className={provider === "local" ? "min-w-0" : "min-w-0 truncate"}>
        {provider === "local" ? (
          <ModelSelector />
        ) : (
          t("orvana.footer.cloudEngine", { provider: cloudProviderName(provider) })
        )}
      </div>
      <div className="font-mono">{version !== null ? `v${version}` : null}</div>
    </footer>
  );
}
