import { useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { commands } from "../../bindings";
import { bindingFromKeys, formatBinding, keyNameFromEvent } from "./keyNames";
import { commitBinding, logFailure, restoreBinding } from "./commitBinding";
import { BindingBox } from "./BindingBox";

interface Capture {
  held: Set<string>;
  recorded: string[];
  previous: string;
}

/**
 * Records a shortcut from the page's own key events. The global shortcuts are suspended while
 * it records, so that pressing the current combination does not start a dictation.
 */
export function BrowserKeyCapture({ id, binding }: { id: string; binding: string }) {
  const { t } = useTranslation();
  const box = useRef<HTMLButtonElement>(null);
  const capture = useRef<Capture | null>(null);
  const [recorded, setRecorded] = useState<string[] | null>(null);
  const capturing = recorded !== null;

  const end = () => {
    capture.current = null;
    setRecorded(null);
  };

  useEffect(() => {
    if (!capturing) return;
    const keyDown = (event: KeyboardEvent) => {
      const current = capture.current;
      if (!current || event.repeat) return;
      event.preventDefault();
      const name = keyNameFromEvent(event);
      if (current.held.has(name)) return;
      current.held.add(name);
      if (!current.recorded.includes(name)) {
        current.recorded.push(name);
        setRecorded([...current.recorded]);
      }
    };
    const keyUp = (event: KeyboardEvent) => {
      const current = capture.current;
      if (!current) return;
      event.preventDefault();
      current.held.delete(keyNameFromEvent(event));
      if (current.held.size > 0 || current.recorded.length === 0) return;
      end();
      void commitBinding(t, id, bindingFromKeys(current.recorded), current.previous).then(() =>
        logFailure("resume bindings", () => commands.resumeAllBindings()),
      );
    };
    const click = (event: MouseEvent) => {
      const current = capture.current;
      if (!current || box.current?.contains(event.target as Node)) return;
      end();
      void restoreBinding(t, id, current.previous).then(() => logFailure("resume bindings", () => commands.resumeAllBindings()));
    };
    window.addEventListener("keydown", keyDown);
    window.addEventListener("keyup", keyUp);
    window.addEventListener("click", click);
    return () => {
      window.removeEventListener("keydown", keyDown);
      window.removeEventListener("keyup", keyUp);
      window.removeEventListener("click", click);
    };
  }, [capturing, id, t]);

  // Leaving the page mid-capture: nothing is written, the global shortcuts come back.
  useEffect(
    () => () => {
      if (!capture.current) return;
      capture.current = null;
      void logFailure("resume bindings", () => commands.resumeAllBindings());
    },
    [],
  );

  const start = () => {
    if (capture.current) return;
    void logFailure("suspend bindings", () => commands.suspendAllBindings());
    capture.current = { held: new Set(), recorded: [], previous: binding };
    setRecorded([]);
  };

  const shown = !capturing ? formatBinding(binding) : recorded.length === 0 ? t("settings.general.shortcut.pressKeys") : formatBinding(recorded.join("+"));
  return <BindingBox ref={box} capturing={capturing} text={shown} onClick={start} />;
}
