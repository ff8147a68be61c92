// @vitest-environment happy-dom
import { afterEach, expect, test } from 'vitest'
import { createApp, defineComponent, h, nextTick, onActivated, ref } from 'vue'
import { createMemoryHistory, createRouter } from 'vue-router'
import App from './App.vue'
import { routes } from './router.js'

let app

afterEach(() => app?.unmount())

// A page that counts its activations and keeps a text that the test changes.
function countingPage(name, activations) {
  return defineComponent({
    name,
    setup() {
      const shown = ref('fresh')
      onActivated(() => activations.push(name))
      return () =>
        h('input', { class: name, value: shown.value, onInput: (e) => (shown.value = e.target.value) })
    },
  })
}

async function mountWith(pageRoutes, start) {
  const router = createRouter({ history: createMemoryHistory(), routes: pageRoutes })
  app = createApp(App).use(router)
  router.push(start)
  await router.isReady()
  app.mount(document.createElement('div'))
  await nextTick()
  return router
}

test('a page keeps its state while another is shown, and its activation runs at every showing', async () => {
  const activations = []
  const router = await mountWith(
    [
      { path: '/my', component: countingPage('my', activations) },
      { path: '/speed', component: countingPage('speed', activations) },
    ],
    '/my',
  )
  const input = () => app._container.querySelector('input')
  input().value = 'typed'
  input().dispatchEvent(new Event('input'))
  await router.push('/speed')
  await router.push('/my')
  await nextTick()
  expect(input().value).toBe('typed')
  expect(activations).toEqual(['my', 'speed', 'my'])
})

test('the route table: the named routes in order, and an unknown address shows the start page', async () => {
  expect(routes.filter((route) => route.name).map(({ path, name }) => [path, name])).toEqual([
    ['/', 'guide'],
    ['/speed', 'speed'],
    ['/login', 'login'],
    ['/vip', 'vip'],
    ['/my', 'my'],
    ['/logOff', 'logOff'],
    ['/portUpdate', 'portUpdate'],
  ])
  const router = await mountWith(routes, '/abc')
  expect(router.currentRoute.value.name).toBe('guide')
  await router.push('/logOff/x')
  expect(router.currentRoute.value.name).toBe('guide')
})
