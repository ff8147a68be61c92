// Marks when the page's script starts, so start-up time can be measured from outside.
performance.mark('vantori:script-start')

import { createApp } from 'vue'
import App from './App.vue'
import './styles.css'

createApp(App).mount('#app')
