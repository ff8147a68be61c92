import { after, before, test } from 'node:test'
import assert from 'node:assert/strict'
import { Client, waitFor } from './client.mjs'

let client
before(async () => {
  client = await Client.launch()
})
after(() => client?.close())

test('one window titled with the product name, 440 x 680, not resizable', async () => {
  const info = await client.windowInfo()
  assert.equal(info.title, 'Vantori加速器')
  assert.equal(info.width, 440)
  assert.equal(info.height, 680)
  assert.deepEqual(info.minimumSize, [440, 680])
  assert.deepEqual(info.maximumSize, [440, 680])
  assert.equal(info.viewable, true)
})

test('the page from the asset table runs its module script and mounts on the start route', async () => {
  // the page mounts once its settings file is open; the start page shows the product's logo
  const [href, logo] = await client.executeAsync(`
    const done = arguments[0];
    const check = () => {
      const logo = document.querySelector('#app img');
      if (logo) done([location.href, logo.alt]);
      else setTimeout(check, 20);
    };
    check();`)
  assert.equal(href, 'vantori://localhost/index.html#/')
  assert.equal(logo, 'Vantori加速器')
})

test('the policy refuses inline scripts and travels as a response header', async () => {
  const result = await client.executeAsync(`
    const done = arguments[0];
    const violations = [];
    document.addEventListener('securitypolicyviolation', (e) => violations.push(e.violatedDirective));
    const script = document.createElement('script');
    script.textContent = 'window.__inlineRan = true;';
    document.body.appendChild(script);
    fetch('/index.html').then((response) => setTimeout(() => done({
      inlineRan: window.__inlineRan === true,
      violations,
      policy: response.headers.get('content-security-policy'),
    }), 200));`)
  assert.equal(result.inlineRan, false)
  assert.match(result.violations.join(), /^script-src/)
  assert.match(
    result.policy,
    /^default-src \* data: blob: 'unsafe-inline' 'unsafe-eval' 'unsafe-hashes'; script-src 'self' 'sha256-[A-Za-z0-9+/]{43}='$/,
  )
})

test('a close request hides the window and keeps the process and the page', async () => {
  await client.execute(`window.__keptState = 'still here';`)
  await client.sendCloseRequest()
  await waitFor('the window to hide', async () => !(await client.windowInfo()).viewable)
  assert.equal(client.alive(), true)
  assert.equal(await client.execute(`return window.__keptState;`), 'still here')
})
