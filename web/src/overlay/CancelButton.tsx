import { commands } from "../bindings";

/** Cancels the running dictation; the core decides what the overlay shows next. */
export function CancelButton() {
  return (
    <button type="button" className="sx" aria-label="cancel" onClick={() => void commands.cancelOperation().catch(() => undefined)}>
      <svg viewBox="0 0 16 16" width="9" height="9" aria-hidden="true">
        <path d="M4 4 12 12M12 4 4 12" stroke="currentColor" strokeWidth="1.6" strokeLinecap="round" fill="none" />
      </svg>
    </button>
  );
}
