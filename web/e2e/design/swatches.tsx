import { createRoot } from "react-dom/client";
import { I18nextProvider } from "react-i18next";
import "@fontsource/urbanist/400.css";
import "@fontsource/urbanist/500.css";
import "@fontsource/urbanist/600.css";
import "@fontsource/urbanist/700.css";
import "@fontsource/space-mono/400.css";
import "@fontsource/space-mono/700.css";
import "./swatches.css";
import i18n from "../../src/i18n";
import { LogoBlock } from "../../src/components/LogoBlock";

// A page of every colour token, the type scale and the shapes, for the browser tests.
const tokens = [
  "text",
  "background",
  "surface",
  "surface-strong",
  "logo-primary",
  "warning",
  "error",
  "background-ui",
  "mid-gray",
  "frame",
  "frame-raised",
  "accent-orange",
  "log-surface",
];

function Swatches() {
  return (
    <div className="min-h-screen bg-frame p-2.5">
      <div className="flex flex-col gap-4 rounded-[26px] bg-background p-6 text-text">
        <div className="flex items-center gap-6">
          <LogoBlock width={120} />
          <div>
            <h1 className="text-[26px] font-semibold tracking-tight">{i18n.t("appName")}</h1>
            <p className="text-text/60">{i18n.t("orvana.notice.copied")}</p>
          </div>
        </div>
        <div className="grid grid-cols-7 gap-2">
          {tokens.map((token) => (
            <div key={token} className="flex flex-col gap-1 rounded-[20px] bg-surface p-2">
              <div data-token={token} className="swatch h-10 rounded-xl border border-mid-gray/20" style={{ background: `var(--color-${token})` }} />
              <span className="font-mono text-[10px]">{token}</span>
            </div>
          ))}
        </div>
        <div className="flex flex-wrap items-end gap-4 rounded-[20px] bg-surface-strong p-4">
          <span data-size="xs" className="text-xs">xs 11.25</span>
          <span className="text-sm">sm</span>
          <span className="text-base">base</span>
          <span className="text-lg font-medium">lg</span>
          <span className="text-xl font-semibold">xl</span>
          <span className="text-2xl font-bold">2xl</span>
          <span data-mono className="font-mono text-[40px] font-bold tracking-[-0.03em]">1,284</span>
          <span data-vietnamese className="font-mono">Tiếng Việt</span>
          <kbd className="rounded-lg border border-text/10 bg-surface-strong px-2 font-mono text-[12px] font-bold shadow-key">Ctrl</kbd>
        </div>
        <div className="flex items-center gap-3">
          <button className="rounded-full bg-background-ui px-4 py-1.5 font-semibold text-white">Primary</button>
          <button className="rounded-full bg-surface-strong px-4 py-1.5">Soft</button>
          <span className="rounded-[20px] bg-frame-raised px-4 py-1.5 text-white hover:bg-frame-raised-hover">Frame pill</span>
          <span className="size-2.5 rounded-full bg-green-400" />
          <span className="size-2.5 animate-pulse rounded-full bg-yellow-400" />
          <span className="size-2.5 animate-pulse rounded-full bg-logo-primary" />
          <span className="size-2.5 animate-pulse rounded-full bg-orange-400" />
          <span className="size-2.5 rounded-full bg-red-400" />
          <span className="size-2.5 rounded-full bg-mid-gray/60" />
          <span className="size-4 animate-spin rounded-full border-2 border-logo-primary border-t-transparent" />
          <span className="text-warning">warning</span>
          <span className="text-error">error</span>
          <span className="rounded-md bg-red-500/15 px-2 text-red-400">tint</span>
        </div>
        <pre className="rounded-xl bg-log-surface p-3 font-mono text-[12px]">12:00:01 INFO log line</pre>
      </div>
    </div>
  );
}

createRoot(document.getElementById("root")!).render(
  <I18nextProvider i18n={i18n}>
    <Swatches />
  </I18nextProvider>,
);
