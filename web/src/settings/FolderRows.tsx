import { useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import type { Result } from "../bindings";
import { commands } from "../bindings";
import { SettingRow } from "../components/SettingRow";
import { settle } from "../store/outcome";
import { DirectoryRow } from "./DirectoryRow";
import { errorText } from "./errorText";

type Folder = { state: "loading" } | { state: "failed"; error: string } | { state: "ready"; path: string };

/** Reads a folder's path once, when the row appears. */
function useFolder(read: () => Promise<Result<string, string>>, fallback: string): Folder {
  const [folder, setFolder] = useState<Folder>({ state: "loading" });
  useEffect(() => {
    let current = true;
    void settle(read).then((outcome) => {
      if (!current) return;
      if (outcome.ok) setFolder({ state: "ready", path: outcome.value });
      else setFolder({ state: "failed", error: errorText(outcome.error) || fallback });
    });
    return () => {
      current = false;
    };
  }, [read, fallback]);
  return folder;
}

async function open(what: string, call: () => Promise<unknown>) {
  const outcome = await settle(call);
  if (!outcome.ok) console.error(`Failed to open the ${what}:`, outcome.error);
}

function Placeholder() {
  return (
    <div className="flex flex-col gap-2" role="status" aria-busy="true">
      <span className="h-3 w-40 animate-pulse rounded bg-mid-gray/20" />
      <span className="h-3 w-72 animate-pulse rounded bg-mid-gray/20" />
    </div>
  );
}

const readAppDir = () => commands.getAppDirPath();
const readLogDir = () => commands.getLogDirPath();

/** The data folder: a placeholder while read, the error instead of the row when it cannot be. */
export function AppDataFolderRow() {
  const { t } = useTranslation();
  const folder = useFolder(readAppDir, "Failed to load app directory");
  if (folder.state === "loading")
    return (
      <div className="px-4 py-3">
        <Placeholder />
      </div>
    );
  if (folder.state === "failed") return <p className="px-4 py-3 text-sm text-error">{t("errors.loadDirectory", { error: folder.error })}</p>;
  return (
    <SettingRow title={t("settings.about.appDataDirectory.title")} description={t("settings.about.appDataDirectory.description")} layout="stacked" grouped>
      <DirectoryRow path={folder.path} onOpen={() => void open("app data folder", () => commands.openAppDataDir())} />
    </SettingRow>
  );
}

/** The log folder: its row is always there; the placeholder or the error sit inside it. */
export function LogFolderRow() {
  const { t } = useTranslation();
  const folder = useFolder(readLogDir, "Failed to load log directory");
  return (
    <SettingRow title={t("settings.debug.logDirectory.title")} description={t("settings.debug.logDirectory.description")} layout="stacked" grouped>
      {folder.state === "loading" && <Placeholder />}
      {folder.state === "failed" && <p className="text-sm text-error">{t("errors.loadDirectory", { error: folder.error })}</p>}
      {folder.state === "ready" && <DirectoryRow path={folder.path} onOpen={() => void open("log folder", () => commands.openLogDir())} />}
    </SettingRow>
  );
}
