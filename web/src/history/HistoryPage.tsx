import { PendingPage } from "../shell/PendingPage";

// Slot of the History page in the main window.
export function HistoryPage() {
  return <PendingPage labelKey="sidebar.history" />;
}
