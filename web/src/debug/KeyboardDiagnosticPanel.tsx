import { useState } from "react";
import { useTranslation } from "react-i18next";
import { commands, type KeyboardDiagnosticReport } from "../bindings";
import { Button } from "../components/Button";
import { keyboardVerdict } from "./keyboardVerdict";

const DURATION_SECS = 10;

/** A ten-second count of the key, modifier and mouse events that reach the program. */
export function KeyboardDiagnosticPanel() {
  const { t } = useTranslation();
  const key = "settings.debug.keyboardDiagnostic";
  const [running, setRunning] = useState(false);
  const [result, setResult] = useState<KeyboardDiagnosticReport | null>(null);
  const [error, setError] = useState<string | null>(null);

  const run = async () => {
    setResult(null);
    setError(null);
    setRunning(true);
    try {
      const reply = await commands.runKeyboardDiagnostic(DURATION_SECS);
      if (reply.status === "ok") setResult(reply.data);
      else setError(reply.error);
    } catch (failure) {
      setError(failure instanceof Error ? failure.message : String(failure));
    } finally {
      setRunning(false);
    }
  };

  let secureInput = "";
  if (result) {
    secureInput = `${t(`${key}.secureInputLabel`)}: ${t(result.secure_input_enabled ? `${key}.enabled` : `${key}.disabled`)}`;
    if (result.secure_input_enabled)
      secureInput += ` — ${
        result.culprit_name === null
          ? t(`${key}.holderUnknown`)
          : t(`${key}.holder`, { name: result.culprit_name, pid: result.culprit_pid })
      }`;
  }

  return (
    <div data-keyboard-diagnostic className="flex flex-col items-start gap-2 px-4 py-3">
      <h3 className="text-sm font-medium">{t(`${key}.title`)}</h3>
      <p className="text-xs text-text/60">{t(`${key}.description`)}</p>
      <Button variant="secondary" size="sm" disabled={running} onClick={() => void run()}>
        {t(`${key}.run`)}
      </Button>
      {running && <p className="text-xs text-text/70">{t(`${key}.running`)}</p>}
      {error !== null && <p className="text-xs text-error">{t(`${key}.failed`, { error })}</p>}
      {result && (
        <div data-diagnostic-result className="flex flex-col gap-0.5 font-mono text-xs">
          <p>{secureInput}</p>
          <p>
            {[
              `${t(`${key}.keyDown`)}: ${result.key_down}`,
              `${t(`${key}.keyUp`)}: ${result.key_up}`,
              `${t(`${key}.flagsChanged`)}: ${result.flags_changed}`,
              `${t(`${key}.mouse`)}: ${result.mouse}`,
            ].join(" · ")}
          </p>
          <p className="font-sans font-medium">{t(`${key}.${keyboardVerdict(result)}`)}</p>
        </div>
      )}
    </div>
  );
}
