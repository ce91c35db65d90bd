// The product's web site, a setting of the build (VITE_QUORVEL_SITE).
export const PRODUCT_SITE: string = import.meta.env.VITE_QUORVEL_SITE ?? "https://quorvel.app";

/** The site's host name, as texts name it. */
export function productSiteHost(): string {
  return new URL(PRODUCT_SITE).host;
}

// The product's support address, a setting of the build (VITE_QUORVEL_SUPPORT).
export const SUPPORT_ADDRESS: string = import.meta.env.VITE_QUORVEL_SUPPORT ?? "support@quorvel.app";
