import { Toaster } from "sonner";

export const TOAST_DURATION_MS = 4000;
export const VISIBLE_TOASTS = 3;

/** The main window's single toast area, drawn with the application's own styles. */
export function ToastArea() {
  return (
    <Toaster
      position="bottom-right"
      theme="system"
      visibleToasts={VISIBLE_TOASTS}
      duration={TOAST_DURATION_MS}
      toastOptions={{
        unstyled: true,
        classNames: {
          toast:
            "flex w-[356px] items-start gap-2 rounded-xl border border-mid-gray/20 bg-surface-strong p-3 text-text shadow-lg",
          title: "font-medium",
          description: "text-sm text-text/60",
          actionButton: "ml-auto rounded-full bg-logo-primary px-2 py-0.5 text-xs text-white",
        },
      }}
    />
  );
}
