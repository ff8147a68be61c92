import { after, before, test } from 'node:test'
import assert from 'node:assert/strict'
import { createServer } from 'node:http'
import { Client, CLIENT } from './client.mjs'

let client
let foreign
let foreignOrigin

before(async () => {
  client = await Client.launch()
  // A page of another origin: it tries the bridge itself and, framed, reports to its parent.
  foreign = createServer((request, response) => {
    response.setHeader('content-type', 'text/html')
    response.end(`<!doctype html><script>
      window.attempt = window.webkit.messageHandlers.ipc
        .postMessage(JSON.stringify({cmd: 'get_exe_path', args: {}, key: window.__vantoriIpcKey}))
        .then((ok) => ({ok}), (error) => ({error: error.message}));
      window.attempt.then((result) => parent.postMessage(result, '*'));
    </script>`)
  })
  await new Promise((resolve) => foreign.listen(0, '127.0.0.1', resolve))
  foreignOrigin = `http://127.0.0.1:${foreign.address().port}`
})
after(() => {
  client?.close()
  foreign?.close()
})

const REFUSED = "refused: only the application's own page in its main window may call the native side"

test('a command of the program answers the page', async () => {
  assert.deepEqual(await client.invoke({ cmd: 'get_exe_path', args: {} }), { ok: CLIENT })
})

test('bad names and arguments are rejected with the bridge texts', async () => {
  const cases = [
    [{ cmd: 'get_exe_pathx' }, 'no command is named "get_exe_pathx"'],
    [{ cmd: 'Get_Exe_Path' }, 'no command is named "Get_Exe_Path"'],
    [
      { cmd: 'get_a_available_port', args: { end: 2 } },
      'invalid argument `start` for command `get_a_available_port`: the key is missing',
    ],
    [
      { cmd: 'get_a_available_port', args: { start: '1', end: 2 } },
      'invalid argument `start` for command `get_a_available_port`: expected an unsigned 16-bit integer, found a string',
    ],
  ]
  for (const [message, text] of cases) {
    assert.deepEqual(await client.invoke(message), { error: text }, JSON.stringify(message))
  }
})

test('a call without the page key is refused', async () => {
  assert.deepEqual(await client.invoke({ cmd: 'get_exe_path' }, { withKey: false }), { error: REFUSED })
})

test('a frame of another origin inside the page is refused', async () => {
  const result = await client.executeAsync(
    `
    const [src, done] = arguments;
    window.addEventListener('message', (event) => done(event.data), { once: true });
    const frame = document.createElement('iframe');
    frame.src = src;
    document.body.appendChild(frame);`,
    `${foreignOrigin}/frame.html`,
  )
  assert.deepEqual(result, { error: REFUSED })
})

// A page of another origin never gets into the window, so it never holds the key there; the
// bridge's refusal of such a page is checked without a window (tests/framework/bridge_test.cpp).
test('the window does not show a page of another origin, even when the driver asks', async () => {
  const key = await client.execute('return window.__vantoriIpcKey;')
  await client.navigate(`${foreignOrigin}/top.html`)
  const stayed = await client.execute(
    `return [location.href.split('#')[0], window.__vantoriIpcKey, window.attempt];`,
  )
  assert.deepEqual(stayed, ['vantori://localhost/index.html', key, null])
})
