import { useState } from "react";
import { useTranslation } from "react-i18next";
import { commands } from "../bindings";
import { Button } from "../components/Button";
import { TextInput } from "../components/Fields";
import { settle } from "../store/outcome";
import { toast } from "../toast/toast";
import { errorText } from "./errorText";

export interface ProviderKeyFieldProps {
  providerId: string;
  keyStored: boolean;
  onSaved: () => void;
}

/** A provider's API key: whether one is stored, a field to save a new one and a way to remove it. */
export function ProviderKeyField({ providerId, keyStored, onSaved }: ProviderKeyFieldProps) {
  const { t } = useTranslation();
  const [text, setText] = useState("");
  const [saving, setSaving] = useState(false);
  const blank = text.trim() === "";

  const save = async (value: string) => {
    setSaving(true);
    const outcome = await settle(() => commands.setApiKey(providerId, value));
    setSaving(false);
    if (!outcome.ok) {
      toast.error(t("orvana.apiKey.saveFailed"), { description: errorText(outcome.error) });
      return;
    }
    setText("");
    toast.success(t(value ? "orvana.apiKey.saved" : "orvana.apiKey.cleared"));
    onSaved();
  };

  return (
    <div className="flex items-center gap-2">
      <span className={`whitespace-nowrap text-xs ${keyStored ? "text-green-600" : "text-text/50"}`}>
        {t(keyStored ? "orvana.apiKey.stored" : "orvana.apiKey.notSet")}
      </span>
      <div className="w-48 shrink-0">
        <TextInput
          type="password"
          variant="compact"
          autoComplete="off"
          spellCheck={false}
          placeholder={t("orvana.apiKey.placeholder")}
          value={text}
          onChange={(event) => setText(event.target.value)}
          onKeyDown={(event) => {
            if (event.key === "Enter" && !blank && !saving) void save(text.trim());
          }}
        />
      </div>
      <Button size="sm" disabled={saving || blank} onClick={() => void save(text.trim())}>
        {t("orvana.apiKey.save")}
      </Button>
      {keyStored && (
        <Button size="sm" variant="secondary" disabled={saving} onClick={() => void save("")}>
          {t("orvana.apiKey.clear")}
        </Button>
      )}
    </div>
  );
}
