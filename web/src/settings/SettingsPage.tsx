import { PendingPage } from "../shell/PendingPage";

export interface SettingsPageProps {
  /** The requested tab id; the page shows "general" when it does not offer it. */
  tab: string;
  onTabChange: (tab: string) => void;
  onOpenAccount: () => void;
  onOpenModels: () => void;
}

// Slot of the Settings page in the main window.
export function SettingsPage(_props: SettingsPageProps) {
  return <PendingPage labelKey="sidebar.settings" />;
}
