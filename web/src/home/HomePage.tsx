import type { SectionKey } from "../shell/sections";
import { PendingPage } from "../shell/PendingPage";

export interface HomePageProps {
  /** Opens another section of the main window ("account", "settings", "history"). */
  onNavigate: (section: SectionKey) => void;
}

// Slot of the Home page in the main window.
export function HomePage(_props: HomePageProps) {
  return <PendingPage labelKey="sidebar.home" />;
}
