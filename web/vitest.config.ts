import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";

export default defineConfig({
  plugins: [react()],
  test: {
    environment: "jsdom",
    // Page tests render whole tabs; on a loaded machine that takes seconds, not milliseconds.
    testTimeout: 30_000,
    include: ["src/**/*.test.{ts,tsx}", "tests/**/*.test.ts"],
  },
});
