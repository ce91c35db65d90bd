// The product's web site, a setting of the build (VITE_QUORVEL_SITE).
export const PRODUCT_SITE: string = import.meta.env.VITE_QUORVEL_SITE ?? "https://quorvel.app";

/** The site's host name, as texts name it. */
export function productSiteHost(): string {
  return new URL(PRODUCT_SITE).host;
}

/**
 * Whether an address that a server handed over may be opened in the browser: https on the
 * product site's host or one of its subdomains.
 */
export function isProductSiteUrl(address: string): boolean {
  let url: URL;
  try {
    url = new URL(address);
  } catch {
    return false;
  }
  const site = new URL(PRODUCT_SITE).hostname;
  return url.protocol === "https:" && url.username === "" && url.password === "" &&
    (url.hostname === site || url.hostname.endsWith(`.${site}`));
}

// The product's support address, a setting of the build (VITE_QUORVEL_SUPPORT).
export const SUPPORT_ADDRESS: string = import.meta.env.VITE_QUORVEL_SUPPORT ?? "support@quorvel.app";
