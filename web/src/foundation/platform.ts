import { invoke } from "../bindings";

/** Values the shell's OS-information plugin puts into the page before any script runs. */
interface OsInformation {
  platform?: string;
  os_type?: string;
  arch?: string;
}

function information(): OsInformation {
  return (globalThis as { __QUORVEL_OS__?: OsInformation }).__QUORVEL_OS__ ?? {};
}

/** The platform name, such as "macos" or "linux"; "unknown" when the shell gave none. */
export function platformName(): string {
  return information().platform ?? "unknown";
}

/** The processor architecture, such as "x86_64". */
export function architecture(): string {
  return information().arch ?? "unknown";
}

/** The operating-system type, normalised to "macos", "windows", "linux" or "unknown". */
export function osType(): "macos" | "windows" | "linux" | "unknown" {
  const type = (information().os_type ?? information().platform ?? "").toLowerCase();
  if (type === "macos" || type === "darwin") return "macos";
  if (type === "windows") return "windows";
  if (type === "linux") return "linux";
  return "unknown";
}

/** The system locale tag, or null when the system reports none. */
export function systemLocale(): Promise<string | null> {
  return invoke<string | null>("plugin:os|locale");
}

/** Opens an address in the system browser. */
export function openUrl(url: string): Promise<void> {
  return invoke<void>("plugin:opener|open_url", { url });
}

export interface ConfirmationOptions {
  title?: string;
  kind?: "info" | "warning" | "error";
  okLabel?: string;
  cancelLabel?: string;
}

/** Shows the system's yes/no dialog; true when the user confirms. */
export function askConfirmation(message: string, options: ConfirmationOptions = {}): Promise<boolean> {
  return invoke<boolean>("plugin:dialog|ask", { message, ...options });
}

/** The application's version text. */
export function appVersion(): Promise<string> {
  return invoke<string>("plugin:app|version");
}
