import { readFileSync } from 'node:fs';
import type { Plugin } from 'vite';
import { defineConfig } from 'vitest/config';

// The product's identity is defined once, in the root CMakeLists.txt.
function appInfo() {
  const cmake = readFileSync(new URL('../CMakeLists.txt', import.meta.url), 'utf8');
  const version = /project\(corvane VERSION ([0-9.]+)/.exec(cmake)?.[1];
  const name = /set\(CORVANE_PRODUCT_NAME "([^"]+)"\)/.exec(cmake)?.[1];
  const identifier = /set\(CORVANE_IDENTIFIER "([^"]+)"\)/.exec(cmake)?.[1];
  if (!version || !name || !identifier) {
    throw new Error('the product name, identifier or version is missing from CMakeLists.txt');
  }
  return { name, identifier, version };
}
const APP_INFO = appInfo();

// The main page's title is the product name.
function productTitle(): Plugin {
  return {
    name: 'corvane-product-title',
    transformIndexHtml: (html) => html.replace('%CORVANE_PRODUCT_NAME%', APP_INFO.name),
  };
}

// Both pages run the one script bundle, so only index.html is a build input and the
// pop-out page is derived from its output: same script and style sheet, its own title
// and icon.
function popupPage(): Plugin {
  return {
    name: 'corvane-popup-page',
    apply: 'build',
    enforce: 'post',
    generateBundle(_options, bundle) {
      const index = bundle['index.html'];
      if (!index || index.type !== 'asset') {
        this.error('index.html is missing from the bundle');
      }
      const html = String(index.source)
        .replace(`<title>${APP_INFO.name}</title>`, '<title>Ulvo Widget Popup</title>')
        .replace(
          '<link rel="icon" type="image/svg+xml" href="/page-icon.svg" />',
          '<link rel="icon" type="image/vnd.microsoft.icon" href="/favicon.ico" />',
        );
      if (html.includes(APP_INFO.name) || html.includes('page-icon.svg')) {
        this.error('the pop-out page could not be derived from index.html');
      }
      this.emitFile({ type: 'asset', fileName: 'popup.html', source: html });
    },
  };
}

export default defineConfig({
  base: '/',
  plugins: [productTitle(), popupPage()],
  define: { __CORVANE_APP_INFO__: JSON.stringify(APP_INFO) },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    // Everything is served from the packed table: no data URLs for fonts or images.
    assetsInlineLimit: 0,
    cssCodeSplit: false,
    modulePreload: { polyfill: false },
    sourcemap: false,
    chunkSizeWarningLimit: 4096,
    rollupOptions: {
      output: {
        entryFileNames: 'assets/main-[hash].js',
        chunkFileNames: 'assets/[name]-[hash].js',
        assetFileNames: (info) =>
          info.names.some((n) => n.endsWith('.css'))
            ? 'assets/main-[hash][extname]'
            : 'assets/[name]-[hash][extname]',
      },
    },
  },
  test: {
    include: ['tests/**/*.test.ts'],
    environment: 'node',
  },
});
