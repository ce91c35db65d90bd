import { useCallback, useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { commands, invoke } from "../bindings";
import { Button } from "../components/Button";
import { LogoBlock } from "../components/LogoBlock";
import { platformName } from "../foundation/platform";
import { CheckIcon, SpinnerIcon } from "../models/icons";
import { settingsStore } from "../store/useSettings";
import { toast } from "../toast/toast";
import { KeyboardIcon, MicrophoneIcon } from "./icons";

export type PermissionKind = "microphone" | "accessibility";
export type PermissionState = "checking" | "needed" | "waiting" | "granted";

/** The permission screen's times in milliseconds. */
export const PERMISSION_TIMINGS = {
  poll: 1_000,
  /** From both granted (and the device lists refreshed) to the step's completion. */
  completionDelay: 300,
} as const;

/** Consecutive failed polls after which polling stops. */
const MAX_FAILED_POLLS = 3;

const check = (kind: PermissionKind) => invoke<boolean>(`plugin:macos-permissions|check_${kind}_permission`);
const request = (kind: PermissionKind) => invoke<unknown>(`plugin:macos-permissions|request_${kind}_permission`);

async function checkBoth(): Promise<Record<PermissionKind, boolean>> {
  const [accessibility, microphone] = await Promise.all([check("accessibility"), check("microphone")]);
  return { accessibility, microphone };
}

function initializeAfterGrant(): Promise<void> {
  return Promise.all([commands.initializeInputSystem(), commands.initializeShortcuts()]).then(
    () => undefined,
    (error: unknown) => console.warn("Failed to initialize after permission grant:", error),
  );
}

export interface PermissionStepProps {
  onComplete: () => void;
  /** Shows both permissions as needed and does nothing (the Debug page's preview). */
  preview?: boolean;
}

/** The macOS permissions (microphone and accessibility), checked, requested and polled. */
export function PermissionStep({ onComplete, preview = false }: PermissionStepProps) {
  const { t } = useTranslation();
  const [states, setStates] = useState<Record<PermissionKind, PermissionState>>(
    preview ? { microphone: "needed", accessibility: "needed" } : { microphone: "checking", accessibility: "checking" },
  );
  const current = useRef(states);
  const poller = useRef<ReturnType<typeof setInterval>>(undefined);
  const completion = useRef<ReturnType<typeof setTimeout>>(undefined);
  const completing = useRef(false);
  const failedPolls = useRef(0);
  const done = useRef(onComplete);
  done.current = onComplete;

  const show = useCallback((next: Record<PermissionKind, PermissionState>) => {
    current.current = next;
    setStates(next);
  }, []);

  const stopPolling = () => {
    clearInterval(poller.current);
    poller.current = undefined;
  };

  const complete = useCallback(async () => {
    if (completing.current) return;
    completing.current = true;
    const store = settingsStore.getState();
    await Promise.all([store.refreshAudioDevices(), store.refreshOutputDevices()]).catch((error: unknown) =>
      console.warn("Failed to refresh the device lists:", error),
    );
    completion.current = setTimeout(() => done.current(), PERMISSION_TIMINGS.completionDelay);
  }, []);

  const poll = useCallback(async () => {
    let granted: Record<PermissionKind, boolean>;
    try {
      granted = await checkBoth();
    } catch (error) {
      console.warn("Error checking permissions:", error);
      failedPolls.current += 1;
      if (failedPolls.current >= MAX_FAILED_POLLS) {
        stopPolling();
        toast.error(t("onboarding.permissions.errors.checkFailed"));
      }
      return;
    }
    failedPolls.current = 0;
    const before = current.current;
    if (granted.accessibility && before.accessibility !== "granted") void initializeAfterGrant();
    const next = {
      microphone: granted.microphone ? "granted" : before.microphone,
      accessibility: granted.accessibility ? "granted" : before.accessibility,
    } as Record<PermissionKind, PermissionState>;
    show(next);
    if (next.microphone === "granted" && next.accessibility === "granted") {
      stopPolling();
      void complete();
    }
  }, [complete, show, t]);

  const startPolling = () => {
    if (poller.current !== undefined) return;
    failedPolls.current = 0;
    poller.current = setInterval(() => void poll(), PERMISSION_TIMINGS.poll);
  };

  useEffect(() => {
    if (preview) return;
    let active = true;
    if (platformName() !== "macos") {
      done.current();
      return;
    }
    void (async () => {
      try {
        const granted = await checkBoth();
        if (!active) return;
        if (granted.accessibility) await initializeAfterGrant();
        if (!active) return;
        show({
          microphone: granted.microphone ? "granted" : "needed",
          accessibility: granted.accessibility ? "granted" : "needed",
        });
        if (granted.microphone && granted.accessibility) void complete();
      } catch (error) {
        if (!active) return;
        console.warn("Failed to check macOS permissions:", error);
        toast.error(t("onboarding.permissions.errors.checkFailed"));
        show({ microphone: "needed", accessibility: "needed" });
      }
    })();
    return () => {
      active = false;
      stopPolling();
      clearTimeout(completion.current);
    };
    // The first check runs once per screen; its helpers are stable.
  }, []);

  const grant = async (kind: PermissionKind) => {
    if (preview) return;
    try {
      await request(kind);
    } catch (error) {
      console.warn(`Failed to request ${kind} permission:`, error);
      toast.error(t("onboarding.permissions.errors.requestFailed"));
      return;
    }
    show({ ...current.current, [kind]: "waiting" });
    startPolling();
  };

  if (states.microphone === "checking" && states.accessibility === "checking") {
    return (
      <main data-onboarding-screen="permissions" className="flex min-h-screen items-center justify-center bg-background">
        <SpinnerIcon className="size-8 text-logo-primary" />
      </main>
    );
  }

  const allGranted = states.microphone === "granted" && states.accessibility === "granted";
  const cards: { kind: PermissionKind; icon: typeof MicrophoneIcon }[] = [
    { kind: "microphone", icon: MicrophoneIcon },
    { kind: "accessibility", icon: KeyboardIcon },
  ];
  return (
    <main data-onboarding-screen="permissions" className="flex min-h-screen flex-col items-center justify-center gap-6 bg-background px-6 py-10 text-text">
      <LogoBlock width={200} />
      <div className="flex max-w-md flex-col items-center gap-1 text-center">
        <h1 className="text-xl font-semibold">{t("onboarding.permissions.title")}</h1>
        <p className="text-sm text-text/60">{t("onboarding.permissions.description")}</p>
      </div>
      <div className="flex w-full max-w-md flex-col gap-3">
        {cards.map(({ kind, icon: Icon }) => (
          <section
            key={kind}
            data-permission={kind}
            data-state={states[kind]}
            className="flex items-center gap-3 rounded-2xl border border-mid-gray/20 bg-surface-strong px-4 py-3"
          >
            <span className="flex size-9 shrink-0 items-center justify-center rounded-full bg-logo-primary/15 text-logo-primary">
              <Icon className="size-4" />
            </span>
            <div className="min-w-0 flex-1">
              <h2 className="text-sm font-semibold">{t(`onboarding.permissions.${kind}.title`)}</h2>
              <p className="text-xs text-text/60">{t(`onboarding.permissions.${kind}.description`)}</p>
            </div>
            {states[kind] === "granted" ? (
              <span className="inline-flex items-center gap-1 text-sm font-medium text-green-600">
                <CheckIcon className="size-4" />
                {t("onboarding.permissions.granted")}
              </span>
            ) : states[kind] === "waiting" ? (
              <span className="inline-flex items-center gap-1.5 text-sm text-text/60">
                <SpinnerIcon className="size-4" />
                {t("onboarding.permissions.waiting")}
              </span>
            ) : (
              <Button size="sm" onClick={() => void grant(kind)}>
                {t("onboarding.permissions.grant")}
              </Button>
            )}
          </section>
        ))}
      </div>
      {allGranted && (
        <p className="inline-flex items-center gap-1.5 text-sm font-medium text-green-600">
          <CheckIcon className="size-4" />
          {t("onboarding.permissions.allGranted")}
        </p>
      )}
    </main>
  );
}
