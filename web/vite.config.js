import { defineConfig } from 'vite'
import vue from '@vitejs/plugin-vue'

// The page is embedded into the executable and served from the app's own scheme
// under a script-source policy, so the output stays fixed and small: one module
// script, one style sheet, no inline loader, no preload polyfill, no data: images.
export default defineConfig({
  base: '/',
  plugins: [vue()],
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    assetsInlineLimit: 0,
    modulePreload: false,
    rolldownOptions: {
      output: {
        // Lazy imports added later still land in the one entry chunk, and so
        // its styles stay in the one index-HASH.css beside it.
        codeSplitting: false,
      },
    },
  },
  test: {
    environment: 'node',
    include: ['src/**/*.test.js'],
  },
})
