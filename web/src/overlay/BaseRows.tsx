import { CancelButton } from "./CancelButton";
import { barHeight, formatElapsed } from "./overlayMath";

export function RecordingRow({ ready, levels, elapsed }: { ready: boolean; levels: readonly number[]; elapsed?: number }) {
  const mode = ready ? "ready" : "arming";
  return (
    <div className="sbase">
      <div className="sbase-l">
        <span className={`sdot ${mode}`} />
      </div>
      <div className={`swave ${mode}`}>
        {levels.map((level, i) => (
          <span key={i} className="sbar" style={{ height: `${barHeight(level)}px` }} />
        ))}
      </div>
      <div className="sbase-r">
        {elapsed !== undefined && <span className="stimer">{formatElapsed(elapsed)}</span>}
        <CancelButton />
      </div>
    </div>
  );
}

export function WorkingRow({ label }: { label: string }) {
  return (
    <div className="sbase">
      <div className="sbase-l">
        <span className="sspinner" />
      </div>
      <span className="swork-label">{label}</span>
      <div className="sbase-r">
        <CancelButton />
      </div>
    </div>
  );
}

export function NoticeRow({ kind, label }: { kind: string; label: string }) {
  return (
    <div className="sbase">
      <div className="sbase-l">
        <span className={`snotice-dot ${kind}`} />
      </div>
      <span className="swork-label">{label}</span>
      <div className="sbase-r" />
    </div>
  );
}
