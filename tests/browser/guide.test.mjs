// The start page (the route "/", the guide page) and the update notice in the built page, with
// the backend stand-in behind the relay: registration, the hand-over to the acceleration page,
// and the retry.
import assert from 'node:assert/strict'
import { test } from 'node:test'
import { ANSWER_CODE } from './support/backend.mjs'
import { pageFixture } from './support/fixture.mjs'
import { screenshot, until } from './support/page.mjs'

const fixture = pageFixture()

// The start page, with `prefs` stored as local_prefs when given; its timers keep running.
function start(prefs) {
  if (prefs) fixture.host.store.set('local_prefs', JSON.stringify(prefs))
  return fixture.open('/', { holdClock: false })
}

// The stored local_prefs once it is `ready`: the registration's write is not waited for.
function storedPrefs(ready = () => true) {
  const { store } = fixture.host
  return until(
    () => `local_prefs as expected (it is ${store.get('local_prefs')})`,
    () => {
      const text = store.get('local_prefs')
      return text && ready(JSON.parse(text)) && JSON.parse(text)
    },
  )
}
// The queries of the device registrations sent, oldest first.
const registrations = () => fixture.stand.queries('/srv/winInstall')

test('a first start registers the device and replaces the start page with the acceleration page', async () => {
  const page = await start()
  await page.waitForFunction(() => location.hash === '#/speed')
  const prefs = await storedPrefs()
  assert.deepEqual(Object.keys(prefs), ['cid', 'saveType', 'versionCode'])
  assert.equal(prefs.versionCode, 106)
  assert.match(prefs.cid, /^c[0-9a-f]{20}$/)
  const devPrefs = JSON.parse(fixture.host.store.get('dev_prefs'))
  assert.deepEqual(Object.keys(devPrefs), ['sysver', 'uuid', 'platform'])
  const [query] = await registrations()
  assert.match(
    query,
    new RegExp(
      `^mac=&osVersion=12&uuid=${devPrefs.uuid}&versionCode=106&channel=www-pc&chn=www-pc&ipv6=&t=\\d+$`,
    ),
  )
})

for (const [what, text] of [
  ['text that is not JSON', '{"cid":'],
  ['a number', '5'],
  ['arrays nested 200000 levels deep', '['.repeat(200000) + ']'.repeat(200000)],
]) {
  test(`stored records that are ${what} count as absent: the device registers and the start goes on`, async () => {
    fixture.host.store.set('local_prefs', text)
    fixture.host.store.set('dev_prefs', text)
    const page = await start()
    await page.waitForFunction(() => location.hash === '#/speed')
    const { store } = fixture.host
    await until('the registration to be stored', () => store.get('local_prefs').startsWith('{"cid":"'))
    assert.deepEqual(Object.keys(JSON.parse(store.get('local_prefs'))), ['cid', 'saveType', 'versionCode'])
    assert.deepEqual(Object.keys(JSON.parse(store.get('dev_prefs'))), ['sysver', 'uuid', 'platform'])
    // one line at every read of either
    assert.deepEqual(
      new Set(page.problems.filter((problem) => problem.includes('not a record'))),
      new Set([
        'console: the stored local_prefs is not a record; taken as absent',
        'console: the stored dev_prefs is not a record; taken as absent',
      ]),
    )
  })
}

test('a device registered by an older version registers again and keeps the signed-in user', async () => {
  // a sign-in the stand-in knows, so that the acceleration page's own calls keep it
  const account = fixture.stand.backend.accounts.account('13800004444')
  const { sid } = fixture.stand.backend.accounts.signIn(account, 'cold', Date.now())
  const stored = { cid: 'cold', versionCode: 105, uid: account.uid, sid, maskMobileNum: '138****4444' }
  const page = await start(stored)
  await page.waitForFunction(() => location.hash === '#/speed')
  const prefs = await storedPrefs(({ cid }) => cid !== 'cold')
  assert.deepEqual([prefs.versionCode, prefs.uid, prefs.sid], [106, account.uid, sid])
  assert.equal((await registrations()).length, 1, 'device registrations sent')
})

test('a registered device goes on at once, without a request', async () => {
  const page = await start({ cid: 'c1', saveType: 1, versionCode: 106 })
  await page.waitForFunction(() => location.hash === '#/speed')
  assert.deepEqual(await registrations(), [])
})

test('without the network: the retry button and the notice; a retry that reaches the backend goes on', async () => {
  const { host } = fixture
  const relay = host.bridge.send_http_request
  host.bridge.send_http_request = () => {
    throw new Error('Request failed: Could not connect to server')
  }
  const page = await start()
  const retry = page.locator('.login-btn', { hasText: '重试' })
  await retry.waitFor()
  assert.equal(await page.locator('.my-confirm-content').textContent(), '亲，初始化失败，请检查网络重试~')
  assert.equal(host.store.get('local_prefs'), undefined)
  // the logo 220px below the top, 200 wide; the button 100px below it, 20px from either side
  const logo = await page.locator('.banner-wrap img').boundingBox()
  const button = await retry.boundingBox()
  assert.deepEqual(
    [
      logo.y,
      logo.width,
      button.y - (logo.y + logo.height),
      button.x,
      440 - button.x - button.width,
      button.height,
    ],
    [220, 200, 100, 20, 20, 44],
  )
  await screenshot(page, 'start-retry')
  await page.clock.fastForward(2000)
  await page.locator('.my-confirm').waitFor({ state: 'detached' })

  host.bridge.send_http_request = relay
  await retry.click()
  await page.waitForFunction(() => location.hash === '#/speed')
  assert.equal((await storedPrefs()).versionCode, 106)
})

test('a registration answered without a client id is a failure', async () => {
  await fixture.stand.control('POST', 'answers', {
    path: '/srv/winInstall',
    json: { code: ANSWER_CODE.OK, saveType: 1 },
  })
  const page = await start()
  await page.locator('.login-btn', { hasText: '重试' }).waitFor()
  assert.equal(fixture.host.store.get('local_prefs'), undefined)
})

test('the update notice: with a close mark only when forced is exactly false, none for this version', async () => {
  const cases = [
    [
      { versionCode: 107, forced: false, description: '修复问题' },
      { shown: true, closable: true },
    ],
    [
      { versionCode: '107', description: '必须升级' },
      { shown: true, closable: false },
    ],
    [{ versionCode: 106, forced: false, description: '' }, { shown: false }],
  ]
  for (const [update, expected] of cases) {
    await fixture.stand.control('PUT', 'update', update)
    const page = await start({ cid: 'c1', versionCode: 106 })
    await page.waitForFunction(() => location.hash === '#/speed')
    await page.waitForLoadState('networkidle')
    const notice = page.locator('.update-modal')
    assert.equal(
      await notice.count(),
      expected.shown ? 1 : 0,
      `update notices shown for ${JSON.stringify(update)}`,
    )
    if (expected.shown) {
      assert.equal(await page.locator('.update-modal_body p').textContent(), update.description)
      assert.equal(
        await page.locator('.update-close').count(),
        expected.closable ? 1 : 0,
        'close marks on the update notice',
      )
      if (expected.closable) {
        await screenshot(page, 'update-notice')
        await page.locator('.update-close').click()
        assert.equal(await notice.count(), 0, 'update notices left after the close mark')
        // not again during the run, when the acceleration page is shown again
        await page.evaluate(() => (location.hash = '#/my'))
        await page.evaluate(() => (location.hash = '#/speed'))
        await page.locator('.speed-box').waitFor()
        assert.equal(await notice.count(), 0, 'update notices shown when the acceleration page shows again')
      }
    }
  }
})

test('"立即升级" opens the download address the answer carries', async () => {
  await fixture.stand.control('PUT', 'update', {
    versionCode: 107,
    forced: true,
    description: 'x',
    downloadUrl: 'https://dl.example.test/v107',
  })
  const { opened } = fixture.host
  const page = await start({ cid: 'c1', versionCode: 106 })
  await page.locator('.update-modal_btn').click()
  await until('the download address to be opened', () => opened.length > 0)
  assert.deepEqual(opened, ['https://dl.example.test/v107'])
  assert.equal(
    await page.locator('.update-modal').count(),
    1,
    'update notices left after the download button',
  )
})
