import { toast as sonner } from "sonner";

export interface ToastOptions {
  description?: string;
  action?: { label: string; callback: () => void };
}

type Raise = (title: string, options?: ToastOptions) => void;

function raise(kind: "message" | "success" | "warning" | "error"): Raise {
  return (title, options) => {
    const action = options?.action;
    sonner[kind](title, {
      description: options?.description,
      action: action ? { label: action.label, onClick: action.callback } : undefined,
    });
  };
}

/** The main window's toasts; titles and descriptions arrive translated. */
export const toast = {
  message: raise("message"),
  success: raise("success"),
  warning: raise("warning"),
  error: raise("error"),
};
