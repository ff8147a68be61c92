// The page frame in the built page: it starts only with its settings file open, and every
// backend answer passes the relay client's check, with the backend stand-in behind the relay.
import assert from 'node:assert/strict'
import { beforeEach, test } from 'node:test'
import { ANSWER_CODE } from './support/backend.mjs'
import { pageFixture } from './support/fixture.mjs'
import { CLEAR_PROXY_ARGS } from './support/host.mjs'
import { NOTICE_GONE_MS, WINDOW, screenshot, setAppState } from './support/page.mjs'

const CLOCK_TEXT = '亲，您当前的电脑时间不对，请矫正时间后，重新打开应用哦~'

const fixture = pageFixture()
let session
let stand
let host

beforeEach(() => {
  ;({ session, stand, host } = fixture)
  host.store.set('local_prefs', JSON.stringify({ cid: 'c1', saveType: 1, versionCode: 106, runned: 'true' }))
})

// Starts a backend call from inside the page, through its own page context, with `state` set
// in the page's shared state first.
async function callFromPage(page, call, state = {}) {
  await setAppState(page, state)
  return page.evaluate((call) => {
    const ctx = document.querySelector('#app').__vue_app__.config.globalProperties
    return new Promise((resolve) => {
      ctx.biz[call](
        ctx,
        (result) => resolve({ answer: result.data }),
        (error) => resolve({ error: String(error) }),
      )
    })
  }, call)
}

test('the page opens its settings file before anything else; an unknown address starts over', async () => {
  session.calls.length = 0
  const page = await fixture.open('/abc')
  assert.equal(session.calls[0].cmd, 'plugin:store|load')
  assert.deepEqual(session.calls[0].args, { path: '.settings.dat' })
  // through the start page, which hands a registered device over to the acceleration page
  await page.waitForFunction(() => location.hash === '#/speed')
  assert.equal(await page.evaluate(() => typeof window.onExit), 'function')
})

test('without its settings file the page shows nothing', async () => {
  session.bridge['plugin:store|load'] = () => {
    throw new Error('the store file cannot be read')
  }
  const page = await session.context.newPage()
  const failed = new Promise((resolve) => page.once('pageerror', resolve))
  await page.goto(`${session.origin}/index.html#/`)
  await failed
  assert.equal(
    await page.locator('#app').evaluate((app) => app.childElementCount),
    0,
    'elements mounted in #app',
  )
  await page.close()
})

for (const [why, load] of [
  ['cannot be read', () => Promise.reject(new Error('the store file cannot be read'))],
  ['never opens', () => new Promise(() => {})],
]) {
  test(`a settings file that ${why}: "退出" still clears the desktop proxy and quits`, async () => {
    const ran = []
    Object.assign(session.bridge, {
      'plugin:store|load': load,
      'plugin:shell|execute': ({ program, args }) => {
        ran.push([program, ...args])
        return { code: 0, signal: null, stdout: '', stderr: '' }
      },
      safe_quit: () => {
        ran.push(['safe_quit'])
        return null
      },
    })
    const page = await session.context.newPage()
    await page.goto(`${session.origin}/index.html#/`)
    await page.waitForFunction(() => typeof window.onExit === 'function')
    await page.evaluate(() => window.onExit())
    assert.deepEqual(ran, [['sysproxy', ...CLEAR_PROXY_ARGS], ['safe_quit']])
    await page.close()
  })
}

test('a signed call from the page is accepted by the backend', async () => {
  const page = await fixture.open('/')
  const { answer } = await callFromPage(page, 'getBanner', { uid: '', sid: '' })
  assert.ok(Array.isArray(answer), JSON.stringify(answer))
})

test('a 401 answer signs the user out and opens the login page', async () => {
  const page = await fixture.open('/')
  // the start page's own replace of the route comes first, or it could follow the sign-out's
  await page.waitForFunction(() => location.hash === '#/speed')
  host.store.set(
    'local_prefs',
    JSON.stringify({
      cid: 'c1',
      saveType: 1,
      versionCode: 106,
      runned: 'true',
      uid: '10001',
      sid: 'stale',
      maskMobileNum: '138****0000',
    }),
  )
  const { answer } = await callFromPage(page, 'acquire', { cid: 'c1', uid: '10001', sid: 'stale' })
  assert.equal(answer.code, ANSWER_CODE.SIGNED_OUT)
  await page.waitForFunction(() => location.hash === '#/login')
  const stored = JSON.parse(host.store.get('local_prefs'))
  assert.deepEqual(Object.keys(stored), ['cid', 'saveType', 'versionCode', 'runned'])
  const { uid, sid, maskMobileNum } = await setAppState(page)
  assert.deepEqual({ uid, sid, maskMobileNum }, { uid: '', sid: '', maskMobileNum: '未登录' })
})

test('410 answers open exactly one error box, which its close mark removes', async () => {
  // the computer's clock ten minutes behind the backend's
  await stand.control('PUT', 'clock', { offsetMs: 10 * 60_000 })
  const page = await fixture.open('/')
  const answers = await Promise.all([callFromPage(page, 'getBanner'), callFromPage(page, 'aupdate')])
  assert.deepEqual(
    answers.map(({ answer }) => answer.code),
    [ANSWER_CODE.CLOCK_WRONG, ANSWER_CODE.CLOCK_WRONG],
  )
  await page.locator('#modal').waitFor()
  assert.equal(await page.locator('#modal').count(), 1, 'error boxes shown')
  assert.equal(await page.locator('#modal h3').textContent(), '错误信息')
  assert.equal(await page.locator('#modal p.confirm-info').textContent(), CLOCK_TEXT)
  await screenshot(page, 'error-box')
  const route = await page.evaluate(() => location.hash)
  await page.locator('#closeModal').click({ force: true })
  assert.equal(await page.locator('#modal').count(), 0, 'error boxes left after the close mark')
  assert.equal(await page.evaluate(() => location.hash), route, 'the close mark changes no route')
})

test('markup in a backend msg never becomes markup of the page', async () => {
  await stand.control('POST', 'answers', {
    path: '/srv/aupdate',
    body: `{"code":${ANSWER_CODE.CLOCK_WRONG},"msg": <img src=x onerror=window.injected=1>}`,
  })
  const page = await fixture.open('/')
  const { answer } = await callFromPage(page, 'aupdate', { uid: '', sid: '' })
  assert.equal(
    answer,
    `{"code":${ANSWER_CODE.CLOCK_WRONG},"msg": <img src=x onerror=window.injected=1>}`,
    'the caller gets the text',
  )
  await page.locator('#modal').waitFor()
  assert.equal(await page.locator('#modal p.confirm-info').textContent(), CLOCK_TEXT)
  assert.equal(await page.locator('img[src="x"]').count(), 0, "images made from the answer's text")
  assert.equal(await page.evaluate(() => window.injected), undefined)
})

test('in the 440 x 680 window the start page and the acceleration page do not scroll', async () => {
  const relay = session.bridge.send_http_request
  // a registration that fails holds the start page
  session.bridge.send_http_request = () => {
    throw new Error('Request failed: Could not connect to server')
  }
  host.store.delete('local_prefs')
  const page = await fixture.open('/')
  const scrollHeight = () => page.evaluate(() => document.scrollingElement.scrollHeight)
  const heights = []
  await page.locator('.login-btn', { hasText: '重试' }).waitFor()
  heights.push(['start', await scrollHeight()])
  await page.clock.runFor(NOTICE_GONE_MS)
  await page.locator('.my-confirm').waitFor({ state: 'detached' })
  session.bridge.send_http_request = relay
  await page.locator('.login-btn').click()
  await page.locator('.speed-box').waitFor()
  heights.push(['speed', await scrollHeight()])
  assert.deepEqual(
    heights.filter(([, height]) => height > WINDOW.height),
    [],
    'pages taller than the window',
  )
  await screenshot(page, 'speed-window')
})
