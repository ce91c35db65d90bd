import { PendingPage } from "../shell/PendingPage";

// Slot of the Account page in the main window.
export function AccountPage() {
  return <PendingPage labelKey="sidebar.account" />;
}
