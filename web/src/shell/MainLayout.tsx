import { useEffect, useRef } from "react";
import { useTranslation } from "react-i18next";
import { AccountPage } from "../account/AccountPage";
import { DebugPage } from "../debug/DebugPage";
import { DictionaryPage } from "../dictionary/DictionaryPage";
import { HistoryPage } from "../history/HistoryPage";
import { HomePage } from "../home/HomePage";
import { languageDirection } from "../foundation/languages";
import { ModelsPage } from "../models/ModelsPage";
import type { OnboardingPreview } from "../onboarding/onboardingFlow";
import { BackToSettingsButton } from "./BackToSettingsButton";
import { SettingsPage } from "../settings/SettingsPage";
import { AccessibilityBanner } from "./AccessibilityBanner";
import { Footer } from "./Footer";
import { Header } from "./Header";
import { SecureInputBanner } from "./SecureInputBanner";
import { ShortcutClashBanner } from "./ShortcutClashBanner";
import type { SectionKey } from "./sections";

export interface MainLayoutProps {
  section: SectionKey;
  tab: string;
  onNavigate: (section: SectionKey) => void;
  onTabChange: (tab: string) => void;
  onPreview: (preview: OnboardingPreview) => void;
}

function SectionView({ section, tab, onNavigate, onTabChange, onPreview }: MainLayoutProps) {
  switch (section) {
    case "home":
      return <HomePage onNavigate={onNavigate} />;
    case "history":
      return <HistoryPage />;
    case "dictionary":
      return <DictionaryPage />;
    case "settings":
      return (
        <SettingsPage
          tab={tab}
          onTabChange={onTabChange}
          onOpenAccount={() => onNavigate("account")}
          onOpenModels={() => onNavigate("models")}
        />
      );
    case "debug":
      return <DebugPage onPreview={onPreview} />;
    case "models":
      return (
        <div className="mx-auto flex w-full max-w-[768px] flex-col gap-4">
          <div>
            <BackToSettingsButton onClick={() => onNavigate("settings")} />
          </div>
          <ModelsPage />
        </div>
      );
    case "account":
      return <AccountPage />;
  }
}

/** The frame around the pages: header, banners, the active section's view and the footer. */
export function MainLayout(props: MainLayoutProps) {
  const { i18n } = useTranslation();
  const panel = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (panel.current) panel.current.scrollTop = 0;
  }, [props.section, props.tab]);

  return (
    <div
      dir={languageDirection(i18n.language)}
      className="flex h-screen cursor-default flex-col gap-2.5 bg-frame p-2.5 pb-1.5 select-none"
    >
      <Header section={props.section} onNavigate={props.onNavigate} />
      <div ref={panel} data-content-panel className="min-h-0 flex-1 overflow-y-auto rounded-[28px] bg-background text-text [scrollbar-gutter:stable]">
        <div className="mx-auto flex max-w-[900px] flex-col gap-4 p-6">
          <AccessibilityBanner />
          <SecureInputBanner />
          <ShortcutClashBanner
            onOpenSettings={() => {
              props.onNavigate("settings");
              props.onTabChange("general");
            }}
          />
          <SectionView {...props} />
        </div>
      </div>
      <Footer />
    </div>
  );
}
