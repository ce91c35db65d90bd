import { useTranslation } from "react-i18next";
import { languageDirection } from "../foundation/languages";
import { NoticeRow, RecordingRow, WorkingRow } from "./BaseRows";
import { LiveTranscript } from "./LiveTranscript";
import { useOverlayState, type OverlayState } from "./useOverlayState";

type Translate = (key: string, options?: Record<string, unknown>) => string;

function transcribingLabel(state: OverlayState, t: Translate): string {
  return t(state.modelLoading ? "overlay.loadingModel" : "overlay.transcribing");
}

function CompactPill({ state, t }: { state: OverlayState; t: Translate }) {
  const working = state.overlayState === "transcribing" || state.overlayState === "processing";
  return (
    <div className={`scard compact${working ? " cworking" : ""}`}>
      {working ? (
        <WorkingRow label={state.overlayState === "processing" ? t("overlay.processing") : transcribingLabel(state, t)} />
      ) : (
        <RecordingRow ready={state.micReady} levels={state.levels} />
      )}
    </div>
  );
}

function LiveCard({ state, t }: { state: OverlayState; t: Translate }) {
  const hasText = state.liveText.committed !== "" || state.liveText.tentative !== "";
  const working = state.phase === "working";
  const showHint = state.loadingHintDue && !working && !hasText;
  const open = hasText || showHint || (state.heldOpen && !working);
  const classes = ["scard", open && "open", working && !hasText && "working"].filter(Boolean).join(" ");
  return (
    <div className={classes}>
      <LiveTranscript
        text={state.liveText}
        loadingHint={showHint ? t("overlay.loadingModel") : null}
        caret={!working && !showHint}
      />
      {working ? (
        <WorkingRow label={state.workKind === "polishing" ? t("overlay.processing") : transcribingLabel(state, t)} />
      ) : (
        <RecordingRow ready={state.micReady} levels={state.levels} elapsed={open ? state.elapsedSeconds : undefined} />
      )}
    </div>
  );
}

function NoticeCard({ notice, t }: { notice: NonNullable<OverlayState["notice"]>; t: Translate }) {
  return (
    <div className="scard open">
      <div className="stext">
        <div className="stext-clip">
          <div className="stext-cap">
            <p>
              <span className="committed">{t(notice.key)}</span>
              {notice.detail && (
                <span className="tentative"> ({t(`orvana.reason.${notice.detail}`, { defaultValue: notice.detail })})</span>
              )}
            </p>
          </div>
        </div>
      </div>
      <NoticeRow kind={notice.kind} label={t("appName")} />
    </div>
  );
}

/** The overlay page: the compact pill, the live card or the notice card, as the core's events say. */
export function RecordingOverlay() {
  const { t, i18n } = useTranslation();
  const state = useOverlayState(i18n);
  if (!state.visible) return null;
  const dir = languageDirection(i18n.language);

  if (state.overlayState === "notice" && state.notice) {
    return (
      <div className={`ov-stage ${state.position}`} dir={dir}>
        <NoticeCard notice={state.notice} t={t} />
      </div>
    );
  }
  if (state.overlayState === "streaming") {
    return (
      <div className={`ov-stage ${state.position}`} dir={dir}>
        <LiveCard key={state.cardKey} state={state} t={t} />
      </div>
    );
  }
  return (
    <div className={`ov-stage ${state.position} ov-fade show`} dir={dir}>
      <CompactPill state={state} t={t} />
    </div>
  );
}
