import { useTranslation } from "react-i18next";
import { Button } from "../components/Button";

export interface DirectoryRowProps {
  path: string;
  onOpen: () => void;
  disabled?: boolean;
}

/** A folder's path in a box, with a button that opens it. */
export function DirectoryRow({ path, onOpen, disabled = false }: DirectoryRowProps) {
  const { t } = useTranslation();
  return (
    <div className="flex min-w-0 items-center gap-2">
      <code className="min-w-0 flex-1 truncate rounded-lg bg-surface px-3 py-1.5 font-mono text-xs" title={path}>
        {path}
      </code>
      <Button size="sm" variant="secondary" disabled={disabled || path === ""} onClick={onOpen}>
        {t("common.open")}
      </Button>
    </div>
  );
}
