import { useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { commands, listen, type UnlistenFn } from "../../bindings";
import { openUrl } from "../../foundation/platform";
import { PRODUCT_SITE } from "../../foundation/site";
import { settle } from "../../store/outcome";
import { toast } from "../../toast/toast";
import { BindingBox } from "./BindingBox";
import { errorText } from "../errorText";
import { commitBinding, logFailure, restoreBinding } from "./commitBinding";
import { formatBinding } from "./keyNames";

export const SECURE_INPUT_HELP_URL = `${PRODUCT_SITE}/help/secure-input`;

/** What the core's keyboard hook reports while it records. */
export interface KestrinKeysEvent {
  modifiers: string[];
  key: string | null;
  is_key_down: boolean;
  hotkey_string: string;
}

interface Recording {
  previous: string;
  keyed: string | null;
  modifierOnly: string | null;
  unlisten: UnlistenFn | null;
}

/** Records a shortcut through the core's keyboard hook, which sees keys the page never gets. */
export function HookKeyCapture({ id, binding }: { id: string; binding: string }) {
  const { t } = useTranslation();
  const box = useRef<HTMLButtonElement>(null);
  const recording = useRef<Recording | null>(null);
  const starting = useRef(false);
  const [display, setDisplay] = useState<string | null>(null);
  const active = display !== null;

  // Ends the recording on the core's side; the caller then writes what it has to.
  const stop = (current: Recording) => {
    recording.current = null;
    current.unlisten?.();
    setDisplay(null);
    return logFailure("stop key recording", () => commands.stopKestrinKeysRecording());
  };

  const handle = (current: Recording, event: KestrinKeysEvent) => {
    if (recording.current !== current) return;
    const hotkey = event.hotkey_string;
    if (event.is_key_down) {
      if (!hotkey) return;
      if (event.key) current.keyed = hotkey;
      else current.modifierOnly = hotkey;
      setDisplay(hotkey);
      return;
    }
    let chosen: string | null = null;
    if (event.key) chosen = current.keyed ?? hotkey;
    else if (event.modifiers.length === 0 && !current.keyed) chosen = current.modifierOnly;
    if (!chosen) return;
    recording.current = null;
    current.unlisten?.();
    void commitBinding(t, id, chosen, current.previous).then(() => stop(current));
  };

  const start = async () => {
    if (recording.current || starting.current) return;
    starting.current = true;
    const previous = binding;
    try {
      const started = await settle(() => commands.startKestrinKeysRecording(id));
      if (!started.ok) {
        const error = errorText(started.error);
        if (error.includes("secure-input-active")) {
          toast.error(t("secureInput.recorderBlocked"), {
            action: { label: t("secureInput.learnMore"), callback: () => void openUrl(SECURE_INPUT_HELP_URL) },
          });
        } else toast.error(t("settings.general.shortcut.errors.set", { error }));
        return;
      }
      const current: Recording = { previous, keyed: null, modifierOnly: null, unlisten: null };
      recording.current = current;
      setDisplay("");
      const unlisten = await listen<KestrinKeysEvent>("kestrin-keys-event", ({ payload }) => handle(current, payload));
      if (recording.current === current) current.unlisten = unlisten;
      else unlisten();
    } finally {
      starting.current = false;
    }
  };

  useEffect(() => {
    if (!active) return;
    const click = (event: MouseEvent) => {
      const current = recording.current;
      if (!current || box.current?.contains(event.target as Node)) return;
      void stop(current).then(() => restoreBinding(t, id, current.previous));
    };
    window.addEventListener("click", click);
    return () => window.removeEventListener("click", click);
  }, [active, id, t]);

  useEffect(
    () => () => {
      const current = recording.current;
      if (!current) return;
      recording.current = null;
      current.unlisten?.();
      void logFailure("stop key recording", () => commands.stopKestrinKeysRecording());
    },
    [],
  );

  const shown = !active ? formatBinding(binding) : display === "" ? t("settings.general.shortcut.pressKeys") : formatBinding(display);
  return <BindingBox ref={box} capturing={active} text={shown} onClick={() => void start()} />;
}
