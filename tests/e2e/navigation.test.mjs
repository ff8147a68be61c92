// The window never leaves the app's own page: what is dropped on it, a script that sets the
// address and a link to another origin leave the page, its key and its state as they were.
import { after, before, test } from 'node:test'
import assert from 'node:assert/strict'
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs'
import { createServer } from 'node:http'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { pathToFileURL } from 'node:url'
import { setTimeout as sleep } from 'node:timers/promises'
import { Client, waitFor } from './client.mjs'

let client
let foreign
let foreignOrigin
let dir
const served = []

before(async () => {
  dir = mkdtempSync(join(tmpdir(), 'vantori-drop-'))
  writeFileSync(join(dir, 'dropped.txt'), 'dropped')
  foreign = createServer((request, response) => {
    served.push(request.url)
    response.setHeader('content-type', 'text/html')
    response.end('<!doctype html><title>elsewhere</title><p>elsewhere</p>')
  })
  await new Promise((resolve) => foreign.listen(0, '127.0.0.1', resolve))
  foreignOrigin = `http://127.0.0.1:${foreign.address().port}`
  client = await Client.launch()
  // The page records the framework's drop events; the product's page listens to none.
  await client.execute(`window.__drops = [];
    window.addEventListener('drag-drop', (event) => window.__drops.push(event.detail));
    window.__keptState = 'still here';`)
})
after(() => {
  client?.close()
  foreign?.close()
  if (dir) rmSync(dir, { recursive: true, force: true })
})

// The page's document by its address (the part after "#" is the page's own route), its key and
// the state set before.
const pageState = () =>
  client.execute(`return [location.href.split('#')[0], window.__vantoriIpcKey, window.__keptState];`)
const drops = () => client.execute('return window.__drops;')

// A navigation that went through would have replaced the page well within this second.
async function staysAsItWas(state, what) {
  for (let i = 0; i < 10; i++) {
    assert.deepEqual(await pageState(), state, what)
    await sleep(100)
  }
}

test('nothing takes the window away from its page', async () => {
  const file = pathToFileURL(join(dir, 'dropped.txt')).href
  const link = `${foreignOrigin}/dropped.html`
  const cases = [
    ['a dropped file', () => client.drop([file]), async () => (await drops()).length === 1],
    ['a dropped http link', () => client.drop([link]), async () => (await drops()).length === 2],
    ["location.href = 'file:///...'", () => client.execute('location.href = arguments[0];', file)],
    [
      'a link to another origin',
      () =>
        client.execute(
          `const link = document.createElement('a');
        link.href = arguments[0];
        document.body.appendChild(link);
        link.click();`,
          `${foreignOrigin}/link.html`,
        ),
      async () => served.includes('/link.html'),
    ],
  ]
  const state = await pageState()
  assert.equal(state[0], 'vantori://localhost/index.html')
  for (const [what, act, happened] of cases) {
    await act()
    if (happened) await waitFor(what, happened)
    await staysAsItWas(state, what)
  }
  assert.deepEqual(await drops(), [{ uris: [file] }, { uris: [link] }])
  assert.equal(served.includes('/dropped.html'), false, 'a dropped link is not fetched')
})
