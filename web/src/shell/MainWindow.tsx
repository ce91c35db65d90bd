import { useCallback, useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import { commands, listen } from "../bindings";
import { useCoreSubscription } from "../foundation/useCoreSubscription";
import { OnboardingPreviewScreen } from "../onboarding/OnboardingPreviewScreen";
import { OnboardingScreen } from "../onboarding/OnboardingScreen";
import { useOnboardingFlow } from "../onboarding/onboardingFlow";
import { PrivacyConsentScreen } from "../onboarding/PrivacyConsentScreen";
import { settingsStore, useSettings } from "../store/useSettings";
import { registerErrorToasts } from "../toast/errorToasts";
import { ToastArea } from "../toast/ToastArea";
import { startUpdateChecks } from "../updates/automaticChecks";
import { updateStore } from "../updates/useUpdates";
import { MainLayout } from "./MainLayout";
import { parseRoute, type SectionKey } from "./sections";
import { useDebugShortcut } from "./useDebugShortcut";
import { useInputSystemStart } from "./useInputSystemStart";

/** The main window's root view: onboarding or the main layout, and the window-wide listeners. */
export function MainWindow() {
  const { i18n } = useTranslation();
  const flow = useOnboardingFlow();
  const { settings, isLoading } = useSettings();
  const [section, setSection] = useState<SectionKey>("home");
  const [tab, setTab] = useState("general");
  const [noticeVersion, setNoticeVersion] = useState<number | null>(null);

  useEffect(() => {
    let active = true;
    commands.getOrvanaStatus().then(
      (status) => active && setNoticeVersion(status.privacy_notice_version),
      (error: unknown) => console.warn("Failed to read data notice version:", error),
    );
    return () => {
      active = false;
    };
  }, []);
  useEffect(() => startUpdateChecks(updateStore, settingsStore), []);
  useCoreSubscription(
    useCallback(
      () =>
        listen<string>("navigate", ({ payload }) => {
          const route = parseRoute(payload);
          if (!route) return;
          if (route.tab) setTab(route.tab);
          setSection(route.section);
        }),
      [],
    ),
  );
  useCoreSubscription(useCallback(() => registerErrorToasts(i18n), [i18n]));
  useDebugShortcut(settingsStore);
  useInputSystemStart(flow.step, i18n);

  const onboardingShown = flow.preview !== null || (flow.step !== null && flow.step !== "done");
  useEffect(() => {
    const root = document.documentElement;
    if (onboardingShown) root.setAttribute("data-onboarding-active", "");
    else root.removeAttribute("data-onboarding-active");
  }, [onboardingShown]);

  let screen;
  if (flow.step === null) screen = null;
  else if (flow.preview !== null) screen = <OnboardingPreviewScreen preview={flow.preview} onExit={() => flow.setPreview(null)} />;
  else if (flow.step !== "done") screen = <OnboardingScreen flow={flow} />;
  else if (!isLoading && settings && noticeVersion !== null && (settings.privacy_consent_version ?? 0) < noticeVersion)
    screen = <PrivacyConsentScreen onAnswered={() => void settingsStore.getState().refreshSettings()} />;
  else
    screen = (
      <MainLayout section={section} tab={tab} onNavigate={setSection} onTabChange={setTab} onPreview={flow.setPreview} />
    );

  return (
    <>
      {screen}
      <ToastArea />
    </>
  );
}
