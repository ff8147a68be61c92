// The acceleration page in the built page, with the backend stand-in behind the relay and the
// companion programs answered by the test: the switch, the consent, the answers of the
// acceleration call, the stop, the banners and the navigation bar.
import assert from 'node:assert/strict'
import { test } from 'node:test'
import { ANSWER_CODE } from './support/backend.mjs'
import { pageFixture } from './support/fixture.mjs'
import { LOCAL_PROXY_PID, companionCommands } from '../../web/src/testing/companionsHost.js'
import { CLEAR_PROXY_ARGS } from './support/host.mjs'
import { screenshot, until } from './support/page.mjs'

const MOBILE = '13800001111'

const fixture = pageFixture()
let ran // what the page ran outside itself, in order

// A signed-in user in the stand-in and in the store; `prefs` adds to the stored record.
function signedIn(prefs = {}) {
  const { accounts } = fixture.stand.backend
  const cid = accounts.register({ uuid: 'u1', osVersion: '12', ipv6: '' })
  const account = accounts.account(MOBILE)
  const { sid } = accounts.signIn(account, cid, Date.now())
  return {
    cid,
    saveType: 1,
    versionCode: 106,
    uid: account.uid,
    sid,
    maskMobileNum: '138****1111',
    runned: 'true',
    ...prefs,
  }
}

const signedOut = (prefs = {}) => ({ cid: 'c1', saveType: 1, versionCode: 106, ...prefs })

// The page with the companion programs and the system's tools answered as `companions` says
// (companionsHost.js); its timers keep running.
async function speedPage(prefs, companions = {}) {
  fixture.host.store.set('local_prefs', JSON.stringify(prefs))
  ran = []
  Object.assign(fixture.host.bridge, {
    ...companionCommands(ran, companions),
    safe_quit: () => {
      ran.push(['safe_quit'])
      return null
    },
  })
  // every start shows the start page first, which takes the stored user into the state
  const page = await fixture.open('/', { holdClock: false })
  await page.locator('.speed-box').waitFor()
  return page
}

const isSet2 = ([program, , mode]) => program === 'sysproxy' && mode === '2'
const CLEAR = ['sysproxy', ...CLEAR_PROXY_ARGS]
const press = (page) => page.locator('.speed-box_btn').click()
const notice = (page) => page.locator('.my-confirm-content').textContent()
const stored = () => JSON.parse(fixture.host.store.get('local_prefs'))
const route = (page) => page.evaluate(() => location.hash)

// Presses the switch and lets the start's 2000 ms wait for the local proxy pass at once.
async function start(page) {
  await press(page)
  await until('the local proxy to be spawned', () => ran.some(([what]) => what === 'spawn'))
  await page.clock.fastForward(2000)
}

test('signed out, the switch opens the login page and stays ready', async () => {
  const page = await speedPage(signedOut())
  await press(page)
  await page.waitForFunction(() => location.hash === '#/login')
  await page.evaluate(() => (location.hash = '#/speed'))
  await press(page)
  await page.waitForFunction(() => location.hash === '#/login')
})

test('the first press asks for consent; declining stores nothing and the next press asks again', async () => {
  const page = await speedPage(signedIn({ runned: undefined }))
  await press(page)
  assert.equal(await page.locator('.my-confirm-title').textContent(), '连接请求')
  assert.equal(
    await notice(page),
    'Vantori加速器想要设置一个VPN链接（可用于监控网络流量）。请只在您信任该来源的情况下接受此请求。',
  )
  await screenshot(page, 'speed-consent')
  // a press outside the box
  await page.locator('.my-confirm').click({ position: { x: 10, y: 10 } })
  await page.locator('.my-confirm').waitFor({ state: 'detached' })
  await press(page)
  await page.locator('.my-cancel-btn').click()
  await page.locator('.my-confirm').waitFor({ state: 'detached' })
  assert.equal('runned' in stored(), false)

  await press(page)
  await page.locator('.confirm-btn').click()
  await until('the consent to be stored', () => stored().runned === 'true')
  await until(
    'the acceleration request',
    async () => (await fixture.stand.queries('/srv/qxConnv2')).length > 0,
  )
})

test('a start: the overlay while it runs, then the on look, the status line and spProc', async () => {
  const page = await speedPage(signedIn())
  await press(page)
  await page.locator('.loading-url').waitFor()
  await until('the local proxy to be spawned', () => ran.some(([what]) => what === 'spawn'))
  await page.clock.fastForward(2000)
  await page.locator('.btn-switch_top.bottom', { hasText: '点击断开' }).waitFor()
  assert.equal(await page.locator('.loading-url').count(), 0, 'loading overlays shown')
  assert.equal(await page.locator('.switch-button').isChecked(), true)
  assert.equal(await page.locator('.conn-info').textContent(), '代理地址：127.0.0.1:1082')
  await until('spProc to be stored', () => stored().spProc?.pid === LOCAL_PROXY_PID)
  const spawn = ran.find(([what]) => what === 'spawn')
  assert.deepEqual(spawn.slice(0, 11), [
    'spawn',
    'radazaz',
    '-d',
    '0',
    '-b',
    '127.0.0.1',
    '-l',
    '1082',
    '--acl-conf',
    '.\\acl.conf',
    '-s',
  ])
  assert.equal(spawn.includes('area'), false)
  assert.deepEqual(ran.at(-1).slice(0, 4), ['sysproxy', 'set', '2', '127.0.0.1:1082'])
  await screenshot(page, 'speed-connected')

  // the stop: the notice comes once the stop is done, and the dialog goes 3000 ms later
  await press(page)
  await page.locator('.btn-switch_top', { hasText: '点击加速' }).waitFor()
  assert.equal(await notice(page), '亲，正在断开连接，请稍后哦~')
  assert.deepEqual(ran.slice(-3), [CLEAR, ['kill', LOCAL_PROXY_PID], ['find-radazaz']])
  assert.equal(await page.locator('.conn-info').textContent(), '')
  assert.equal(await page.locator('.switch-button').isChecked(), false)
  await page.clock.fastForward(3000)
  await page.locator('.my-confirm').waitFor({ state: 'detached' })
})

test('a stored port is used for the check, the start and the status line', async () => {
  const page = await speedPage(signedIn({ localPort: '12000' }))
  await start(page)
  await page.locator('.conn-info', { hasText: '代理地址：127.0.0.1:12000' }).waitFor()
  assert.ok(ran.some((step) => step[0] === 'spawn' && step[7] === '12000'))
})

for (const stored of [0, false, '0', '00']) {
  test(`a stored port of ${JSON.stringify(stored)} counts as none: the default port for the start and the status line`, async () => {
    const page = await speedPage(signedIn({ localPort: stored }))
    await start(page)
    await page.locator('.conn-info', { hasText: '代理地址：127.0.0.1:1082' }).waitFor()
    assert.ok(ran.some((step) => step[0] === 'spawn' && step[7] === '1082'))
  })
}

test('a reserved port: the notice and no local proxy', async () => {
  const page = await speedPage(signedIn(), { reserved: '      1000        1100     *\r\n' })
  await press(page)
  await page.locator('.my-confirm-content').waitFor()
  assert.equal(await notice(page), '系统保留端口，无法使用，请在"我的 -> 端口管理"中修改')
  assert.equal(await page.locator('.loading-url').count(), 0, 'loading overlays shown')
  assert.equal(
    ran.some(([what]) => what === 'spawn'),
    false,
  )
  assert.equal(await page.locator('.switch-button').isChecked(), false)
})

test("a local proxy that does not come up: the start's notification, then the page's notice", async () => {
  const page = await speedPage(signedIn(), { listedAfterSpawn: false })
  await start(page)
  await page.locator('.my-confirm-content', { hasText: '加速失败，请重试或联系客服' }).waitFor()
  assert.deepEqual(
    ran.find(([what]) => what === 'notify'),
    ['notify', '启动失败!'],
  )
  assert.equal(await page.locator('.loading-url').count(), 0, 'loading overlays shown')
})

test('a desktop proxy that cannot be set: the start fails, its local proxy ends, the switch stays off', async () => {
  const page = await speedPage(signedIn(), { set2: { code: 1, signal: null } })
  await start(page)
  await page.locator('.my-confirm-content', { hasText: '加速失败，请重试或联系客服' }).waitFor()
  assert.deepEqual(ran.slice(ran.findIndex(isSet2) + 1), [
    ['notify', '启动失败!'],
    ['kill', LOCAL_PROXY_PID],
    CLEAR,
  ])
  assert.equal(await page.locator('.loading-url').count(), 0, 'loading overlays shown')
  assert.equal(await page.locator('.btn-switch_top').textContent(), '点击加速')
  assert.equal(await page.locator('.switch-button').isChecked(), false)
  assert.equal(await page.locator('.conn-info').textContent(), '')
  assert.equal(stored().spProc, undefined)
  await screenshot(page, 'speed-start-failed')
})

for (const [when, held] of [
  ['during the wait for the local proxy', false],
  ['while the desktop proxy is being set', true],
]) {
  test(`"退出" ${when}: the start ends first, then the proxy is cleared, the local proxy ended, and the client quits`, async () => {
    let release
    const setGate = held ? new Promise((resolve) => (release = resolve)) : null
    const page = await speedPage(signedIn(), { setGate })
    await press(page)
    await until('the local proxy to be spawned', () => ran.some(([what]) => what === 'spawn'))
    if (held) {
      await page.clock.fastForward(2000)
      await until('the desktop proxy to be set', () => ran.some(isSet2))
    }
    const clears = () => ran.filter((step) => step.join() === CLEAR.join()).length
    const before = clears()
    // as the tray evaluates it; the quit itself is not waited for here
    await page.evaluate(() => void window.onExit())
    await until('the quit to clear the desktop proxy', () => clears() > before)
    if (held) release()
    else await page.clock.fastForward(2000)
    await until('the quit', () => ran.some(([what]) => what === 'safe_quit'))
    assert.ok(ran.findIndex(isSet2) < ran.length - 4, 'the start had set the desktop proxy before the stop')
    assert.deepEqual(ran.slice(-4), [CLEAR, ['kill', LOCAL_PROXY_PID], ['find-radazaz'], ['safe_quit']])
  })
}

test('a local proxy that ends by itself: the desktop proxy put back, the off look and a notice', async () => {
  const page = await speedPage(signedIn())
  await start(page)
  await page.locator('.btn-switch_top.bottom', { hasText: '点击断开' }).waitFor()
  const before = ran.length
  // as the host reports the end of a spawned child
  await page.evaluate(
    (pid) =>
      window.dispatchEvent(new CustomEvent('shell-child-ended', { detail: { pid, code: null, signal: 9 } })),
    LOCAL_PROXY_PID,
  )
  await page.locator('.btn-switch_top', { hasText: '点击加速' }).waitFor()
  assert.equal(await notice(page), '亲，加速出错，请重试^_^')
  assert.deepEqual(ran.slice(before), [CLEAR], 'what ran after the end')
  assert.equal(await page.locator('.conn-info').textContent(), '')
  assert.equal(await page.locator('.switch-button').isChecked(), false)
  await screenshot(page, 'speed-proxy-lost')
})

test('no membership: the prompt, whose button opens the membership page', async () => {
  await fixture.stand.control('PUT', 'membership', { mobileNum: MOBILE, expire: 0 })
  const page = await speedPage(signedIn())
  await press(page)
  await page.locator('.modal .modal-info', { hasText: '目前仅提供VIP会员服务，请开通！' }).waitFor()
  await screenshot(page, 'speed-vip-prompt')
  await page.locator('.modal-btn').click()
  await page.waitForFunction(() => location.hash === '#/vip')
})

test('a sign-in the backend no longer knows: signed out and the login page', async () => {
  await fixture.stand.control('POST', 'answers', {
    path: '/srv/qxConnv2',
    json: { code: ANSWER_CODE.SIGNED_OUT, msg: '登录已失效' },
  })
  const page = await speedPage(signedIn())
  await press(page)
  await page.waitForFunction(() => location.hash === '#/login')
  assert.equal('uid' in stored(), false)
})

for (const [why, body] of [
  ['an empty answer', ''],
  ['an answer that is not JSON', 'oops'],
  ['another code', '{"code":500}'],
]) {
  test(`${why}: "亲，加速出错，请重试^_^" and the switch stays ready`, async () => {
    await fixture.stand.control('POST', 'answers', { path: '/srv/qxConnv2', body })
    const page = await speedPage(signedIn())
    await press(page)
    await page.locator('.my-confirm-content', { hasText: '亲，加速出错，请重试^_^' }).waitFor()
    assert.equal(await page.locator('.loading-url').count(), 0, 'loading overlays shown')
  })
}

test('a failed request hides the overlay and shows nothing', async () => {
  const page = await speedPage(signedIn())
  fixture.session.bridge.send_http_request = () => {
    throw new Error('Request failed: Could not connect to server')
  }
  await press(page)
  await until('the overlay to go', async () => (await page.locator('.loading-url').count()) === 0)
  assert.equal(await page.locator('.my-confirm').count(), 0, 'notices shown after the failed request')
})

test('banner presses: an app route, the login page for a banner that needs it, a signed page, an address', async () => {
  await fixture.stand.control('PUT', 'banners', [
    {
      id: 1,
      bannerUrl: `${fixture.stand.base}/static/banner-1.svg`,
      description: 'a',
      redirectUrl: '/vip',
      needLogin: true,
    },
    {
      id: 2,
      bannerUrl: `${fixture.stand.base}/static/banner-2.svg`,
      description: 'b',
      redirectUrl: '/h5/help.html',
      needLogin: false,
    },
    {
      id: 3,
      bannerUrl: `${fixture.stand.base}/static/banner-3.svg`,
      description: 'c',
      redirectUrl: 'https://www.example.test/x',
      needLogin: 0,
    },
  ])
  const page = await speedPage(signedOut())
  const slide = (description) => page.locator(`.swiper-slide img[alt="${description}"]`).first()
  await slide('a').waitFor()
  await slide('a').dispatchEvent('click')
  await page.waitForFunction(() => location.hash === '#/login')
  await page.evaluate(() => (location.hash = '#/speed'))
  await slide('b').dispatchEvent('click')
  await slide('c').dispatchEvent('click')
  const { opened } = fixture.host
  await until('both addresses', () => opened.length === 2)
  const signedPage = new URL(opened[0])
  assert.equal(`${signedPage.origin}${signedPage.pathname}`, `${process.env.API_BASE_URL}/h5/help.html`)
  assert.match(
    signedPage.search,
    /^\?cid=c1&uid=&sid=&pv=1\.0&platform=win&versionCode=106&chn=www-pc&t=\d+&sign=[0-9a-f]{32}$/,
  )
  assert.equal(opened[1], 'https://www.example.test/x')
})

test('one banner is a picture 345 wide; two are a slider that moves on every 2500 ms; none leave the area empty', async () => {
  const banner = (id) => ({
    id,
    bannerUrl: `${fixture.stand.base}/static/banner-${id}.svg`,
    description: `b${id}`,
    redirectUrl: '',
    needLogin: false,
  })

  await fixture.stand.control('PUT', 'banners', [banner(1)])
  let page = await speedPage(signedOut())
  await page.locator('.banner-wrap img').waitFor()
  assert.deepEqual(
    await page.locator('.banner-wrap img').evaluateAll((images) => images.map((img) => img.width)),
    [345],
  )
  assert.equal(await page.locator('.swiper').count(), 0, 'slide shows for one banner')

  await fixture.stand.control('PUT', 'banners', [banner(1), banner(2)])
  page = await speedPage(signedOut())
  const active = () => page.locator('.swiper-slide-active img').getAttribute('alt')
  // 2500 ms on the page's clock, then the slide's move to its end
  const nextSlide = async () => {
    const moved = page
      .locator('.swiper-wrapper')
      .evaluate(
        (wrapper) =>
          new Promise((resolve) => wrapper.addEventListener('transitionend', resolve, { once: true })),
      )
    await page.clock.runFor(2500)
    await moved
  }
  await page.locator('.swiper-slide-active img').waitFor()
  assert.equal(await active(), 'b1')
  assert.equal(await page.locator('.swiper-slide-active img').evaluate((img) => img.width), 365)
  await screenshot(page, 'speed-idle')
  await nextSlide()
  assert.equal(await active(), 'b2')
  await nextSlide()
  assert.equal(await active(), 'b1', 'it loops')

  await fixture.stand.control('PUT', 'banners', [])
  page = await speedPage(signedOut())
  await page.waitForLoadState('networkidle')
  assert.equal(await page.locator('.banner-wrap img').count(), 0, 'banner pictures shown without banners')
})

test('the navigation bar: the current item in blue with its selected icon; "VIP" signed out opens the login page', async () => {
  const page = await speedPage(signedOut())
  const item = (name) => page.locator('.nav a', { hasText: name })
  assert.equal(await item('加速').getAttribute('class'), 'text-center cur')
  assert.equal(await item('加速').evaluate((a) => getComputedStyle(a).color), 'rgb(2, 86, 255)')
  const icons = await page
    .locator('.nav img')
    .evaluateAll((images) => images.map((img) => img.getAttribute('src')))
  assert.equal(new Set(icons).size, 3, 'different icons in the navigation bar')
  await item('加速').click()
  assert.equal(await route(page), '#/speed')
  await item('VIP').click()
  await page.waitForFunction(() => location.hash === '#/login')
})
