import { useCallback, useEffect, useRef, useState } from "react";
import { commands, type OrvanaStatus } from "../bindings";
import { settle } from "../store/outcome";
import { useSettings } from "../store/useSettings";

/**
 * The dictation status the settings cannot tell (stored keys, sign-in, clean-up presets): read
 * when the view appears and again whenever the speech or clean-up provider changes. Stays null
 * until the first successful read.
 */
export function useOrvanaStatus(): { status: OrvanaStatus | null; refresh: () => Promise<void> } {
  const { settings } = useSettings();
  const [status, setStatus] = useState<OrvanaStatus | null>(null);
  const mounted = useRef(true);

  const refresh = useCallback(async () => {
    const outcome = await settle(() => commands.getOrvanaStatus());
    if (!mounted.current) return;
    if (outcome.ok) setStatus(outcome.value);
    else console.error("Failed to load the dictation status:", outcome.error);
  }, []);

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  const speechProvider = settings?.speech_provider;
  const llmProvider = settings?.llm_provider_id;
  useEffect(() => {
    void refresh();
  }, [refresh, speechProvider, llmProvider]);

  return { status, refresh };
}
