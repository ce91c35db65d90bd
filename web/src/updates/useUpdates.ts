import { useStore } from "zustand";
import i18n from "../i18n";
import { PRODUCT_SITE, productSiteHost } from "../foundation/site";
import { toast } from "../toast/toast";
import { updateShell } from "./updaterPlugin";
import { createUpdateStore, type UpdateState } from "./updateStore";

const describe = (error: unknown) => (error instanceof Error ? error.message : String(error));

/** The main page's one update store. */
export const updateStore = createUpdateStore({
  shell: updateShell,
  siteUrl: PRODUCT_SITE,
  messages: {
    readyToInstall: (version) => toast.success(i18n.t("updates.ready", { version })),
    downloading: (version) => toast.message(i18n.t("updates.downloading", { version })),
    checkFailed: () => toast.error(i18n.t("updates.checkFailed")),
    downloadFailed: () => toast.error(i18n.t("updates.downloadFailed")),
    installFailed: (error) =>
      toast.error(i18n.t("updates.installFailed", { host: productSiteHost() }), { description: describe(error) }),
  },
});

export function useUpdates(): UpdateState {
  return useStore(updateStore);
}
