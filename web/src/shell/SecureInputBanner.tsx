import { useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import { commands, listen, type SecureInputStatus } from "../bindings";
import { openUrl } from "../foundation/platform";
import { PRODUCT_SITE } from "../foundation/site";
import { CloseIcon, ExternalLinkIcon, WarningIcon } from "./icons";
import { secureInputBlocks, secureInputMessage } from "./secureInput";

export const SECURE_INPUT_HELP_URL = `${PRODUCT_SITE}/docs/troubleshooting#shortcuts-stopped-working-on-macos-secure-input`;

/** Warns while secure input blocks shortcuts; a dismissal lasts until the condition ends. */
export function SecureInputBanner() {
  const { t } = useTranslation();
  const [status, setStatus] = useState<SecureInputStatus | null>(null);
  const [dismissed, setDismissed] = useState(false);

  useEffect(() => {
    let active = true;
    let unlisten: (() => void) | undefined;
    commands.getSecureInputStatus().then(
      (value) => active && setStatus(value),
      (error: unknown) => console.warn("Failed to fetch secure input status:", error),
    );
    void listen<SecureInputStatus>("secure-input-changed", ({ payload }) => setStatus(payload)).then((stop) => {
      if (active) unlisten = stop;
      else stop();
    });
    return () => {
      active = false;
      unlisten?.();
    };
  }, []);

  const blocks = secureInputBlocks(status);
  useEffect(() => {
    if (!blocks) setDismissed(false);
  }, [blocks]);
  if (!blocks || dismissed || !status) return null;

  const message = secureInputMessage(status);
  return (
    <div role="alert" className="flex items-center gap-3 rounded-[20px] border border-warning/30 bg-warning/10 px-4 py-3 text-sm">
      <WarningIcon className="size-4 shrink-0 text-warning" />
      <span className="min-w-0 flex-1">{t(message.key, message.values)}</span>
      <button
        type="button"
        onClick={() => void openUrl(SECURE_INPUT_HELP_URL).catch((error: unknown) => console.warn("Failed to open the help page:", error))}
        className="inline-flex shrink-0 items-center gap-1 font-medium text-warning hover:underline"
      >
        {t("secureInput.learnMore")}
        <ExternalLinkIcon className="size-3.5" />
      </button>
      <button
        type="button"
        aria-label={t("secureInput.dismiss")}
        onClick={() => setDismissed(true)}
        className="shrink-0 rounded-full p-1 text-text/60 hover:bg-mid-gray/15 hover:text-text"
      >
        <CloseIcon className="size-4" />
      </button>
    </div>
  );
}
