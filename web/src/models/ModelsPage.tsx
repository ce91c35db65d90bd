import { PendingPage } from "../shell/PendingPage";

// Slot of the Models page in the main window (the shell puts the back button above it).
export function ModelsPage() {
  return <PendingPage labelKey="sidebar.models" />;
}
