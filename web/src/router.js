// The route table. Hash history: the route is what follows "#" in the address, and every
// start shows "/".
import { createRouter, createWebHashHistory } from 'vue-router'
import GuidePage from './pages/guide/GuidePage.vue'
import LoginPage from './pages/login/LoginPage.vue'
import LogOffPage from './pages/logOff/LogOffPage.vue'
import MyPage from './pages/my/MyPage.vue'
import PortUpdatePage from './pages/portUpdate/PortUpdatePage.vue'
import VipPage from './pages/vip/VipPage.vue'
import SpeedPage from './pages/speed/SpeedPage.vue'

export const routes = [
  { path: '/', name: 'guide', component: GuidePage },
  { path: '/speed', name: 'speed', component: SpeedPage },
  { path: '/login', name: 'login', component: LoginPage },
  { path: '/vip', name: 'vip', component: VipPage },
  { path: '/my', name: 'my', component: MyPage },
  { path: '/logOff', name: 'logOff', component: LogOffPage },
  { path: '/portUpdate', name: 'portUpdate', component: PortUpdatePage },
  { path: '/:catchAll(.*)', redirect: '/' },
]

// Pages are kept alive but share the one document: each is shown from its top.
export const router = createRouter({
  history: createWebHashHistory(),
  routes,
  scrollBehavior: () => ({ top: 0 }),
})
