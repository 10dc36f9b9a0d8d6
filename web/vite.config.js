import { defineConfig } from 'vite';

// The build lands in the folder given by --outDir or QUENARA_WEB_OUTDIR (the
// CMake build points it into its build tree), else in web/dist. The server
// embeds that folder as it stands and serves it under a CSP of script-src
// 'self', so the output must be exactly: index.html plus flat, content-hashed
// files in assets/, and nothing inline or from another origin. The guest
// screen is the entry script; the host's screens (admin, slideshow, poster)
// are chunks it imports only at their addresses, so that phones on the
// venue's Wi-Fi do not fetch them.
export default defineConfig({
  base: '/',
  publicDir: false,
  // JSX for Preact, through its automatic runtime.
  oxc: {
    jsx: { runtime: 'automatic', importSource: 'preact' },
  },
  build: {
    outDir: process.env.QUENARA_WEB_OUTDIR || 'dist',
    emptyOutDir: true,
    assetsDir: 'assets',
    // Fonts and images stay files; a data: URI for a font would be blocked.
    assetsInlineLimit: 0,
    // The chunks are loaded at their addresses only: nothing to preload, so
    // no preload polyfill either.
    modulePreload: false,
    // Left as written: the minifier would shorten the fonts' unicode ranges
    // (U+0600-06FF to U+6??), which reads worse and saves little once gzipped.
    cssMinify: false,
    sourcemap: false,
    reportCompressedSize: false,
    rolldownOptions: {
      output: {
        // One style sheet: every rule is imported by the entry (src/main.js),
        // none by a chunk.
        entryFileNames: 'assets/[name]-[hash].js',
        chunkFileNames: 'assets/[name]-[hash].js',
        assetFileNames: 'assets/[name]-[hash][extname]',
      },
    },
  },
  test: {
    include: ['test/**/*.test.{js,jsx}'],
    environment: 'happy-dom',
    restoreMocks: true,
  },
});
