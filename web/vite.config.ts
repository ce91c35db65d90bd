import { defineConfig } from "vite";
import react from "@vitejs/plugin-react";
import tailwindcss from "@tailwindcss/vite";
import { fileURLToPath } from "node:url";

const root = fileURLToPath(new URL(".", import.meta.url));

// Modules shared by both windows: the framework, the translation set-up and the typed bindings.
const sharedChunk = [
  "/node_modules/react/",
  "/node_modules/react-dom/",
  "/node_modules/scheduler/",
  "/node_modules/i18next/",
  "/node_modules/react-i18next/",
  "/node_modules/html-parse-stringify/",
  "/node_modules/void-elements/",
  "/node_modules/@babel/runtime/",
  "/src/i18n/",
  "/src/foundation/languages.ts",
  "/src/foundation/theme.ts",
  "/src/foundation/platform.ts",
  "/src/foundation/sharedSetup.ts",
  "/src/bindings.ts",
];

export default defineConfig({
  root,
  plugins: [react(), tailwindcss()],
  clearScreen: false,
  server: { host: "127.0.0.1", port: 1420, strictPort: true },
  build: {
    outDir: "dist",
    emptyOutDir: true,
    // Every font and image is its own file under /assets/, never inlined.
    assetsInlineLimit: 0,
    // The shell's webviews support module preload natively.
    modulePreload: { polyfill: false },
    rollupOptions: {
      input: {
        main: `${root}index.html`,
        overlay: `${root}src/overlay/index.html`,
      },
      output: {
        entryFileNames: "assets/[name]-[hash].js",
        chunkFileNames: "assets/[name]-[hash].js",
        assetFileNames: "assets/[name]-[hash][extname]",
        manualChunks(id) {
          const path = id.replaceAll("\\", "/");
          return sharedChunk.some((part) => path.includes(part)) ? "theme" : undefined;
        },
      },
    },
  },
});
