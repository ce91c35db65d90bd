import { useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import { TextInput } from "../components/Fields";
import { SettingRow } from "../components/SettingRow";
import { askConfirmation } from "../foundation/platform";
import { useSettings } from "../store/useSettings";

/** The field's text as a limit: a whole decimal number of at least 0, else null. */
export function parseHistoryLimit(text: string): number | null {
  return /^\s*\d+\s*$/.test(text) ? Number.parseInt(text, 10) : null;
}

/**
 * How many history entries the computer keeps. A lower limit deletes entries, so the limit is
 * written when the field is left or Enter is pressed, not while typing, and lowering it asks first.
 */
export function HistoryLimitField({ grouped = false }: { grouped?: boolean }) {
  const { t } = useTranslation();
  const { getSetting, updateSetting, isUpdatingKey } = useSettings();
  const stored = getSetting("history_limit") ?? 5;
  const [text, setText] = useState(String(stored));
  useEffect(() => setText(String(stored)), [stored]);

  const commit = async () => {
    const limit = parseHistoryLimit(text);
    if (limit === null || limit === stored) {
      setText(String(stored));
      return;
    }
    if (limit < stored) {
      const confirmed = await askConfirmation(t("settings.debug.historyLimit.pruneConfirm", { count: limit }), {
        title: t("settings.debug.historyLimit.pruneTitle"),
        kind: "warning",
      }).catch(() => false);
      if (!confirmed) {
        setText(String(stored));
        return;
      }
    }
    await updateSetting("history_limit", limit);
  };

  return (
    <SettingRow title={t("settings.debug.historyLimit.title")} description={t("settings.debug.historyLimit.description")} grouped={grouped}>
      <div className="flex items-center gap-2 text-sm">
        <TextInput
          type="number"
          min={0}
          max={1000}
          variant="compact"
          className="w-24"
          value={text}
          disabled={isUpdatingKey("history_limit")}
          onChange={(event) => setText(event.target.value)}
          onBlur={() => void commit()}
          onKeyDown={(event) => {
            if (event.key === "Enter") event.currentTarget.blur();
          }}
        />
        <span className="text-text/60">{t("settings.debug.historyLimit.entries")}</span>
      </div>
    </SettingRow>
  );
}
