import type { i18n as I18n, TFunction } from "i18next";
import { PRODUCT_SITE } from "../foundation/site";

/** The text of a reason code the core or the service gave: its catalogue entry, else the code. */
export function reasonText(i18n: I18n, t: TFunction, code: string): string {
  const key = `account.reasons.${code}`;
  return i18n.exists(key) ? t(key) : code;
}

/**
 * Whether a verification address that the core passed on may be opened in the browser: only
 * https on the product site's host or one of its subdomains, so a reply cannot send the user to
 * another site.
 */
export function isServiceAddress(address: string, site: string = PRODUCT_SITE): boolean {
  let url: URL;
  let home: URL;
  try {
    url = new URL(address);
    home = new URL(site);
  } catch {
    return false;
  }
  if (url.protocol !== "https:" || url.username !== "" || url.password !== "") return false;
  return url.hostname === home.hostname || url.hostname.endsWith(`.${home.hostname}`);
}
