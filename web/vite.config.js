import { defineConfig } from 'vite'
import vue from '@vitejs/plugin-vue'

// The build settings that the page is built with (the CMake build passes them; see the root
// CMakeLists.txt): the outside services' addresses, the signing salt, the product's name and
// version, the desktop proxy's bypass list and clear arguments. A page built without them could
// not reach its backend.
const BUILD_SETTINGS = [
  'VITE_API_BASE_URL',
  'VITE_SIGNING_SALT',
  'VITE_IPV6_ECHO_URLS',
  'VITE_AGREEMENT_URL',
  'VITE_INTRO_URL',
  'VITE_VERSION_INFO_URL',
  'VITE_PRODUCT_NAME',
  'VITE_VERSION_NAME',
  'VITE_VERSION_CODE',
  'VITE_PROXY_BYPASS_LIST',
  'VITE_CLEAR_PROXY_ARGS',
]

function requireBuildSettings() {
  const missing = BUILD_SETTINGS.filter((name) => !process.env[name])
  if (missing.length > 0) throw new Error(`the page needs the build settings ${missing.join(', ')}`)
}

// The page is embedded into the executable and served from the app's own scheme
// under a script-source policy, so the output stays fixed and small: one module
// script, one style sheet, no inline loader, no preload polyfill, no data: images.
export default defineConfig(({ command }) => {
  if (command === 'build') requireBuildSettings()
  return {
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
      // a loaded machine transforms and imports slowly; no test measures time
      testTimeout: 30_000,
      env: {
        VITE_API_BASE_URL: 'https://api.example.test',
        VITE_SIGNING_SALT: 'abc123',
        VITE_IPV6_ECHO_URLS: 'https://echo-1.example.test/;https://echo-2.example.test/ip',
        VITE_AGREEMENT_URL: 'https://pages.example.test/agreement',
        VITE_INTRO_URL: 'https://pages.example.test/intro',
        VITE_VERSION_INFO_URL: 'https://pages.example.test/version',
        VITE_PRODUCT_NAME: 'Vantori加速器',
        VITE_VERSION_NAME: '1.0.6',
        VITE_VERSION_CODE: '106',
        VITE_PROXY_BYPASS_LIST: 'localhost,10.*,*.lan.test',
        VITE_CLEAR_PROXY_ARGS: '["clear", "", ""]',
      },
    },
  }
})
