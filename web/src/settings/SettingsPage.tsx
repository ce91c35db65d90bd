import type { ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { useSettings } from "../store/useSettings";
import { AboutTab } from "./AboutTab";
import { DeveloperTab } from "./DeveloperTab";
import { GeneralTab } from "./GeneralTab";
import { PrivacyTab } from "./PrivacyTab";
import { SpeechCleanupTab } from "./SpeechCleanupTab";
import { tabIcons } from "./tabIcons";

export type SettingsTabId = "general" | "engine" | "privacy" | "about" | "developer";

const SETTINGS_TABS: { id: SettingsTabId; icon: ReactNode }[] = [
  { id: "general", icon: tabIcons.sliders },
  { id: "engine", icon: tabIcons.audioLines },
  { id: "privacy", icon: tabIcons.shieldCheck },
  { id: "about", icon: tabIcons.info },
  { id: "developer", icon: tabIcons.flask },
];

/** The tabs listed now: the developer tab only in debug mode. */
export function visibleSettingsTabs(debugMode: boolean): SettingsTabId[] {
  return SETTINGS_TABS.map((tab) => tab.id).filter((id) => id !== "developer" || debugMode);
}

/** The tab shown for a requested tab id: the requested one when it is listed, else General. */
export function activeSettingsTab(requested: string, debugMode: boolean): SettingsTabId {
  const visible = visibleSettingsTabs(debugMode);
  return visible.find((id) => id === requested) ?? "general";
}

export interface SettingsPageProps {
  /** The requested tab id, kept by the main window; it may name no tab. */
  tab: string;
  onTabChange: (tab: SettingsTabId) => void;
  onOpenAccount: () => void;
  onOpenModels: () => void;
}

function TabContent({ tab, onOpenAccount, onOpenModels }: { tab: SettingsTabId; onOpenAccount: () => void; onOpenModels: () => void }) {
  switch (tab) {
    case "general":
      return <GeneralTab />;
    case "engine":
      return <SpeechCleanupTab onOpenAccount={onOpenAccount} onOpenModels={onOpenModels} />;
    case "privacy":
      return <PrivacyTab />;
    case "about":
      return <AboutTab />;
    case "developer":
      return <DeveloperTab />;
  }
}

/** The settings page: a column of tabs beside the active tab's content. */
export function SettingsPage({ tab, onTabChange, onOpenAccount, onOpenModels }: SettingsPageProps) {
  const { t } = useTranslation();
  const { settings } = useSettings();
  const debugMode = settings?.debug_mode ?? false;
  const active = activeSettingsTab(tab, debugMode);
  const visible = visibleSettingsTabs(debugMode);

  return (
    <div className="flex items-start gap-6">
      <nav className="sticky top-0 flex w-[172px] shrink-0 flex-col gap-1">
        {SETTINGS_TABS.filter(({ id }) => visible.includes(id)).map(({ id, icon }) => (
          <button
            key={id}
            type="button"
            aria-current={id === active ? "page" : undefined}
            onClick={() => onTabChange(id)}
            className={`flex items-center gap-2 rounded-lg px-3 py-2 text-left text-sm font-medium transition-colors ${
              id === active ? "bg-logo-primary/15 text-logo-primary" : "text-text/70 hover:bg-mid-gray/10 hover:text-text"
            }`}
          >
            {icon}
            <span>{t(`settingsPage.tabs.${id}`)}</span>
          </button>
        ))}
      </nav>
      <div className="min-w-0 flex-1" data-settings-tab={active}>
        <TabContent key={active} tab={active} onOpenAccount={onOpenAccount} onOpenModels={onOpenModels} />
      </div>
    </div>
  );
}
