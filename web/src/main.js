import './core/startMark.js'
import './exitHook.js'
// The shared sheet first, so that components' own rules come after it in the one style sheet.
import './styles/index.css'
import { createApp } from 'vue'
// The state object is made first; then the settings file is opened (the module waits for it)
// before anything that uses it is defined.
import { appConfig } from './core/appConfig.js'
import './core/settingsFile.js'
import { common } from './core/common.js'
import { $http } from './core/http.js'
import { biz } from './biz/index.js'
import { watchSession } from './biz/session.js'
import { showErrorBox } from './components/errorBox.js'
import { router } from './router.js'
import App from './App.vue'

watchSession({
  toLogin: () => router.push({ name: 'login' }),
  showError: (title, text) => showErrorBox(title, text, true),
})
const app = createApp(App)
Object.assign(app.config.globalProperties, { common, appConfig, biz, $http })
app.use(router)
app.mount('#app')
