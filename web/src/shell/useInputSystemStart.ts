import { useEffect, useRef } from "react";
import type { i18n as I18n } from "i18next";
import { commands } from "../bindings";
import type { OnboardingStep } from "../onboarding/onboardingFlow";
import { settingsStore } from "../store/useSettings";
import { toast } from "../toast/toast";

const READY_STEPS: ReadonlySet<OnboardingStep | null> = new Set(["try", "finish", "done"]);

/** Asks the core for synthetic input and the global shortcuts, and tells the user when that fails. */
export async function startInputSystem(i18n: I18n): Promise<void> {
  const replies = await Promise.all([commands.initializeInputSystem(), commands.initializeShortcuts()]).catch(
    (error: unknown) => {
      console.warn("Failed to initialize:", error);
      return [{ status: "error" as const, error: String(error) }];
    },
  );
  const failed = replies.find((reply) => reply.status === "error");
  if (failed?.status === "error") {
    toast.error(i18n.t("errors.shortcutsFailedTitle"), { description: failed.error });
  }
}

/**
 * The first time onboarding reaches its try step or is done, starts the core's input system and
 * shortcuts and refreshes the device lists; once per page load.
 */
export function useInputSystemStart(step: OnboardingStep | null, i18n: I18n): void {
  const started = useRef(false);
  useEffect(() => {
    if (started.current || !READY_STEPS.has(step)) return;
    started.current = true;
    void startInputSystem(i18n);
    const store = settingsStore.getState();
    void Promise.all([store.refreshAudioDevices(), store.refreshOutputDevices()]);
  }, [step, i18n]);
}
