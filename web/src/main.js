// Marks when the page's script starts, so start-up time can be measured from outside.
performance.mark('vantori:script-start')

// The shared sheet first, so that components' own rules come after it in the one style sheet.
import './styles/index.css'
import { createApp } from 'vue'
import App from './App.vue'

createApp(App).mount('#app')
