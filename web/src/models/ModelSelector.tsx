import { useCallback, useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { commands, listen } from "../bindings";
import { useOutsidePress } from "../components/useOutsidePress";
import { DownloadProgressBars } from "./DownloadProgressBars";
import { ChevronIcon } from "./icons";
import { ModelDropdown } from "./ModelDropdown";
import { DOT_COLOURS, shownStatus, statusText, type LoadStatus } from "./modelSelectorStatus";
import { useModels } from "./useModels";

// A finished download is selected after this pause, unless a recording runs by then.
export const SELECT_AFTER_DOWNLOAD_MS = 500;

interface ModelStateEvent {
  event_type: string;
  error?: string | null;
}

/** The footer's model switch (drawn on the dark window frame): a status dot and text, a drop-up of
 * downloaded models and the download bars. */
export function ModelSelector({ onError }: { onError?: (message: string) => void }) {
  const { t } = useTranslation();
  const store = useModels();
  const { currentModel, selectModel } = store;
  const [load, setLoad] = useState<LoadStatus>("unloaded");
  const [error, setError] = useState<string | null>(null);
  const [open, setOpen] = useState(false);
  const [pending, setPending] = useState<string | null>(null);
  const root = useRef<HTMLDivElement>(null);
  const close = useCallback(() => setOpen(false), []);
  useOutsidePress(root, open, close);

  useEffect(() => {
    if (!currentModel) {
      setLoad("none");
      return;
    }
    let live = true;
    commands
      .getTranscriptionModelStatus()
      .then((reply) => {
        if (live && reply.status === "ok") setLoad(reply.data === currentModel ? "ready" : "unloaded");
      })
      .catch(() => {
        if (!live) return;
        setLoad("error");
        setError("Failed to check model status");
      });
    return () => {
      live = false;
    };
  }, [currentModel]);

  useEffect(() => {
    const stops: (() => void)[] = [];
    const timers = new Set<ReturnType<typeof setTimeout>>();
    let live = true;
    const keep = (stop: Promise<() => void>) =>
      void stop.then((unlisten) => (live ? stops.push(unlisten) : unlisten()));
    keep(
      listen<ModelStateEvent>("model-state-changed", ({ payload }) => {
        switch (payload.event_type) {
          case "loading_started":
            setLoad("loading");
            setError(null);
            break;
          case "loading_completed":
            setLoad("ready");
            setError(null);
            setPending(null);
            break;
          case "loading_failed":
            setLoad("error");
            setError(payload.error || "Failed to load model");
            setPending(null);
            break;
          case "unloaded":
            setLoad("unloaded");
            setError(null);
            break;
        }
      }),
    );
    keep(
      listen<string>("model-download-complete", ({ payload }) => {
        const timer = setTimeout(async () => {
          timers.delete(timer);
          try {
            if (!live || (await commands.isRecording())) return;
            setPending(payload);
            setError(null);
            setOpen(false);
            if (!(await selectModel(payload))) setPending(null);
          } catch {
            // A selection that cannot be made leaves the current model as it is.
          }
        }, SELECT_AFTER_DOWNLOAD_MS);
        timers.add(timer);
      }),
    );
    return () => {
      live = false;
      stops.forEach((stop) => stop());
      timers.forEach((timer) => clearTimeout(timer));
    };
  }, [selectModel]);

  const shownModel = pending ?? currentModel;
  const shown = shownStatus(store, load);
  const text = statusText(store, load, error, shownModel, t);

  const choose = async (id: string) => {
    setPending(id);
    setError(null);
    setOpen(false);
    if (await selectModel(id)) return;
    setPending(null);
    setLoad("error");
    setError("Failed to switch model");
    onError?.("Failed to switch model");
  };

  return (
    <div ref={root} className="relative flex items-center gap-3">
      <button
        type="button"
        title={`Model status: ${text}`}
        aria-expanded={open}
        aria-haspopup="listbox"
        className="inline-flex items-center gap-2 rounded-md px-1.5 py-0.5 text-xs text-white/70 hover:bg-white/10 hover:text-white"
        onClick={() => setOpen(!open)}
      >
        <span className={`size-2 shrink-0 rounded-full ${DOT_COLOURS[shown]}`} data-status={shown} />
        <span className="max-w-28 truncate">{text}</span>
        <ChevronIcon className={`size-3 transition-transform ${open ? "rotate-180" : ""}`} />
      </button>
      {open && <ModelDropdown models={store.models} shownModel={shownModel} onChoose={(id) => void choose(id)} />}
      <DownloadProgressBars downloads={Object.values(store.downloadProgress)} stats={store.downloadStats} />
    </div>
  );
}
