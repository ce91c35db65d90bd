import { commands } from "../bindings";

interface FileAddresses {
  convertFileSrc?(path: string): string;
}

/** The webview's address of a local file under the shell's "asset" protocol. */
export function assetAddress(path: string): string {
  const shell = (globalThis as { __QUORVEL_IPC__?: FileAddresses }).__QUORVEL_IPC__;
  return shell?.convertFileSrc ? shell.convertFileSrc(path) : `asset://localhost/${encodeURIComponent(path)}`;
}

/** The address of a kept recording, or null when the core gives no path. */
export async function recordingAddress(fileName: string): Promise<string | null> {
  try {
    const reply = await commands.getAudioFilePath(fileName);
    return reply.status === "ok" ? assetAddress(reply.data) : null;
  } catch (error) {
    console.error("Failed to get audio file path:", error);
    return null;
  }
}
