// The start page (the route "/", the guide page) and the update notice in the built page, with
// the backend stand-in behind the relay: registration, the hand-over to the acceleration page,
// and the retry.
import assert from 'node:assert/strict'
import { test } from 'node:test'
import { pageFixture } from './support/fixture.mjs'
import { connectPage } from './support/host.mjs'
import { openPage, screenshot, until } from './support/page.mjs'

const fixture = pageFixture()

// The stored local_prefs once it is `ready`: the registration's write is not waited for.
function storedPrefs(host, ready = () => true) {
  return until(
    () => `local_prefs as expected (it is ${host.store.get('local_prefs')})`,
    () => {
      const text = host.store.get('local_prefs')
      return text && ready(JSON.parse(text)) && JSON.parse(text)
    },
  )
}
const registrations = async () =>
  (await fixture.stand.control('GET', 'requests')).filter(({ path }) => path === '/srv/winInstall')

test('a first start registers the device and replaces the start page with the acceleration page', async () => {
  const host = connectPage(fixture.session, fixture.stand.base)
  const page = await openPage(fixture.session, '/')
  await page.waitForFunction(() => location.hash === '#/speed')
  const prefs = await storedPrefs(host)
  assert.deepEqual(Object.keys(prefs), ['cid', 'saveType', 'versionCode'])
  assert.equal(prefs.versionCode, 106)
  assert.match(prefs.cid, /^c[0-9a-f]{20}$/)
  const devPrefs = JSON.parse(host.store.get('dev_prefs'))
  assert.deepEqual(Object.keys(devPrefs), ['sysver', 'uuid', 'platform'])
  const [registration] = await registrations()
  assert.match(
    registration.query,
    new RegExp(
      `^mac=&osVersion=12&uuid=${devPrefs.uuid}&versionCode=106&channel=www-pc&chn=www-pc&ipv6=&t=\\d+$`,
    ),
  )
  await page.close()
})

test('a device registered by an older version registers again and keeps the signed-in user', async () => {
  // a sign-in the stand-in knows, so that the acceleration page's own calls keep it
  const account = fixture.stand.backend.accounts.account('13800004444')
  const { sid } = fixture.stand.backend.accounts.signIn(account, 'cold', Date.now())
  const stored = { cid: 'cold', versionCode: 105, uid: account.uid, sid, maskMobileNum: '138****4444' }
  const host = connectPage(fixture.session, fixture.stand.base, {
    stored: { local_prefs: JSON.stringify(stored) },
  })
  const page = await openPage(fixture.session, '/')
  await page.waitForFunction(() => location.hash === '#/speed')
  const prefs = await storedPrefs(host, ({ cid }) => cid !== 'cold')
  assert.deepEqual([prefs.versionCode, prefs.uid, prefs.sid], [106, account.uid, sid])
  assert.equal((await registrations()).length, 1, 'device registrations sent')
  await page.close()
})

test('a registered device goes on at once, without a request', async () => {
  connectPage(fixture.session, fixture.stand.base, {
    stored: { local_prefs: '{"cid":"c1","saveType":1,"versionCode":106}' },
  })
  const page = await openPage(fixture.session, '/')
  await page.waitForFunction(() => location.hash === '#/speed')
  assert.deepEqual(await registrations(), [])
  await page.close()
})

test('without the network: the retry button and the notice; a retry that reaches the backend goes on', async () => {
  const host = connectPage(fixture.session, fixture.stand.base)
  const relay = fixture.session.bridge.send_http_request
  fixture.session.bridge.send_http_request = () => {
    throw new Error('Request failed: Could not connect to server')
  }
  const page = await openPage(fixture.session, '/')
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

  fixture.session.bridge.send_http_request = relay
  await retry.click()
  await page.waitForFunction(() => location.hash === '#/speed')
  assert.equal((await storedPrefs(host)).versionCode, 106)
  await page.close()
})

test('a registration answered without a client id is a failure', async () => {
  await fixture.stand.control('POST', 'answers', {
    path: '/srv/winInstall',
    json: { code: 100, saveType: 1 },
  })
  const host = connectPage(fixture.session, fixture.stand.base)
  const page = await openPage(fixture.session, '/')
  await page.locator('.login-btn', { hasText: '重试' }).waitFor()
  assert.equal(host.store.get('local_prefs'), undefined)
  await page.close()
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
    connectPage(fixture.session, fixture.stand.base, {
      stored: { local_prefs: '{"cid":"c1","versionCode":106}' },
    })
    const page = await openPage(fixture.session, '/')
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
    await page.close()
  }
})

test('"立即升级" opens the download address the answer carries', async () => {
  await fixture.stand.control('PUT', 'update', {
    versionCode: 107,
    forced: true,
    description: 'x',
    downloadUrl: 'https://dl.example.test/v107',
  })
  connectPage(fixture.session, fixture.stand.base, {
    stored: { local_prefs: '{"cid":"c1","versionCode":106}' },
  })
  const opened = []
  fixture.session.bridge['plugin:shell|open'] = ({ path }) => {
    opened.push(path)
    return null
  }
  const page = await openPage(fixture.session, '/')
  await page.locator('.update-modal_btn').click()
  await until('the download address to be opened', () => opened.length > 0)
  assert.deepEqual(opened, ['https://dl.example.test/v107'])
  assert.equal(
    await page.locator('.update-modal').count(),
    1,
    'update notices left after the download button',
  )
  await page.close()
})
