import type { TFunction } from "i18next";
import { commands, type LegalDocument } from "../bindings";
import { settle } from "../store/outcome";
import { toast } from "../toast/toast";
import { errorText } from "./errorText";

/** Opens a shipped document in the system viewer; a failure is shown with its reason. */
export async function openLegalDocument(t: TFunction, doc: LegalDocument): Promise<void> {
  const outcome = await settle(() => commands.openLegalDocument(doc));
  if (!outcome.ok) toast.error(t("orvana.privacy.openFailed"), { description: errorText(outcome.error) });
}
