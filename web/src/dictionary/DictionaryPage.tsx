import { PendingPage } from "../shell/PendingPage";

// Slot of the Dictionary page in the main window.
export function DictionaryPage() {
  return <PendingPage labelKey="sidebar.dictionary" />;
}
