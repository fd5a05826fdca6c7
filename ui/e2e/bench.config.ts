import { fileURLToPath } from 'node:url';
import { defineConfig } from 'vitest/config';

// The browser benchmark (bench/ui/monitoring-frames.sh): one long run, real timers.
export default defineConfig({
  test: {
    root: fileURLToPath(new URL('..', import.meta.url)),
    include: ['e2e/**/*.bench.ts'],
    environment: 'node',
    globalSetup: ['e2e/build-pages.ts'],
    testTimeout: 3_600_000,
    hookTimeout: 300_000,
  },
});
