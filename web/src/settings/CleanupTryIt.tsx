import { useState } from "react";
import { useTranslation } from "react-i18next";
import { commands, type CleanupMode, type CleanupPreview } from "../bindings";
import { Button } from "../components/Button";
import { TextArea } from "../components/Fields";
import { settle } from "../store/outcome";
import { toast } from "../toast/toast";
import { errorText } from "./errorText";

/** Runs the clean-up on typed text with the chosen mode and shows the result. */
export function CleanupTryIt({ mode, disabled }: { mode: CleanupMode; disabled: boolean }) {
  const { t } = useTranslation();
  const [text, setText] = useState("");
  const [running, setRunning] = useState(false);
  const [result, setResult] = useState<CleanupPreview | null>(null);

  const run = async () => {
    setRunning(true);
    const outcome = await settle(() => commands.previewCleanup(text, mode));
    setRunning(false);
    if (outcome.ok) setResult(outcome.value);
    else toast.error(t("orvana.tryIt.failed"), { description: errorText(outcome.error) });
  };

  return (
    <div className="flex flex-col gap-2 px-4 py-3">
      <TextArea
        rows={3}
        variant="compact"
        className="min-h-0"
        placeholder={t("orvana.tryIt.placeholder")}
        value={text}
        disabled={disabled}
        onChange={(event) => setText(event.target.value)}
      />
      <div>
        <Button size="sm" variant="secondary" disabled={disabled || running || text.trim() === ""} onClick={() => void run()}>
          {t(running ? "orvana.tryIt.running" : "orvana.tryIt.run")}
        </Button>
      </div>
      {result && (
        <output className="block whitespace-pre-wrap rounded-lg bg-surface px-3 py-2 text-sm">
          {`${result.text}\n\n(${result.fallback ? t("orvana.tryIt.fallback", { reason: result.fallback }) : `${result.latency_ms} ms`})`}
        </output>
      )}
    </div>
  );
}
