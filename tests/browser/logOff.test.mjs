// The account-deletion page in the built page, with the backend stand-in behind the relay. The
// countdown and the notices run on the browser's controllable clock.
import assert from 'node:assert/strict'
import { beforeEach, describe, test } from 'node:test'
import { pageFixture } from './support/fixture.mjs'
import {
  NOTICE_GONE_MS,
  SHOWN_DIALOG,
  dialogShown,
  disabled,
  goTo,
  screenshot,
  setAppState,
} from './support/page.mjs'

const MOBILE = '13800004444'
const MASKED = '138****4444'

const fixture = pageFixture()
let stand
let host
let page
let device

// Signed in, on the deletion page.
beforeEach(async () => {
  ;({ stand, host } = fixture)
  device = await stand.signInDevice(MOBILE)
  host.store.set(
    'local_prefs',
    JSON.stringify({ cid: device.cid, uid: device.uid, sid: device.sid, maskMobileNum: MASKED }),
  )
  page = await fixture.open('/login')
  await setAppState(page, device)
  await goTo(page, '/logOff')
})

const codeButton = () => page.locator('.send-code_btn')
const codeField = () => page.locator('.log-off_code')
const deleteButton = () => page.locator('.log-off_btn')

async function sentCode() {
  await codeButton().click()
  await codeButton().filter({ hasText: '重新发送(60)' }).waitFor()
  return (await stand.control('GET', `sms?mobileNum=${MOBILE}&purpose=writeoff`)).code
}

describe('the code', () => {
  test('is sent to the masked number shown, and the button counts down for 60 s', async () => {
    assert.equal(await page.locator('.log-off_phone').textContent(), MASKED)
    await screenshot(page, 'log-off')
    await sentCode()
    const [query] = await stand.queries('/srv/sendCd').then((all) => all.slice(-1))
    assert.match(query, new RegExp(`&mobileNum=${MASKED.replace(/\*/g, '\\*')}&channel=writeoff&`))
    assert.equal(await disabled(codeButton()), true)
    await page.clock.runFor(1000)
    assert.equal(await codeButton().textContent(), '重新发送(59)')
    await page.clock.runFor(59_000)
    assert.equal(await codeButton().textContent(), '发送验证码')
    assert.equal(await disabled(codeButton()), false)
  })

  test('keeps counting while the user is elsewhere', async () => {
    await sentCode()
    await goTo(page, '/my')
    await page.clock.runFor(10_000)
    await goTo(page, '/logOff')
    assert.equal(await codeButton().textContent(), '重新发送(50)')
  })

  test('a request answered otherwise gives its notice and frees the button', async () => {
    await stand.control('POST', 'answers', {
      path: '/srv/sendCd',
      json: { code: 102, msg: '手机号码与当前账号不符' },
      times: 1,
    })
    await codeButton().click()
    assert.equal((await dialogShown(page)).text, '亲，获取验证码出错，请重试^_^')
    assert.equal(await disabled(codeButton()), false)
  })
})

describe('deletion', () => {
  test('checks: an empty number, then an empty code', async () => {
    await deleteButton().click()
    assert.equal((await dialogShown(page)).text, '验证码不能为空！')
    await page.clock.runFor(NOTICE_GONE_MS)
    await setAppState(page, { maskMobileNum: '' })
    await goTo(page, '/my')
    await goTo(page, '/logOff')
    for (const button of [codeButton(), deleteButton()]) {
      await button.click()
      assert.equal((await dialogShown(page)).text, '手机号码不能为空！')
      await page.clock.runFor(NOTICE_GONE_MS)
    }
    assert.deepEqual(await stand.queries('/srv/frozen'), [])
  })

  test("answered otherwise: the code field empties and the msg shows as text, or the page's words", async () => {
    const code = await sentCode()
    const wrong = code === '000000' ? '111111' : '000000'
    for (const [scripted, expected] of [
      [null, '验证码错误'],
      [{ code: 103, msg: '<b>验证码错误</b>' }, '&lt;b&gt;验证码错误&lt;/b&gt;'],
      [{ code: 500 }, '亲，注销出错，请重试^_^'],
    ]) {
      if (scripted) await stand.control('POST', 'answers', { path: '/srv/frozen', json: scripted, times: 1 })
      await codeField().fill(wrong)
      await deleteButton().click()
      assert.equal((await dialogShown(page)).text, expected)
      assert.equal(await codeField().inputValue(), '')
      assert.equal(await disabled(deleteButton()), false)
      await page.clock.runFor(NOTICE_GONE_MS)
    }
    assert.equal(await page.locator('b').count(), 0, "bold elements made from the answers' texts")
  })

  test('a request that fails without an answer empties the code field and shows nothing', async () => {
    const relay = host.bridge.send_http_request
    host.bridge.send_http_request = (args) => {
      if (args.request.url.includes('/srv/frozen')) throw new Error('Request failed: Connection refused')
      return relay(args)
    }
    await codeField().fill('123456')
    await deleteButton().click()
    await page.locator('.loading-url').waitFor({ state: 'detached' })
    assert.equal(await codeField().inputValue(), '')
    assert.equal(await disabled(deleteButton()), false)
    assert.equal(await page.locator(SHOWN_DIALOG).count(), 0, 'notices shown')
  })

  test('success: the user is signed out on the account page and the account is gone', async () => {
    const code = await sentCode()
    await codeField().fill(code)
    const accountPage = page.waitForURL(/#\/my\?t=0\.\d+$/)
    await deleteButton().click()
    await accountPage
    assert.deepEqual((await stand.control('GET', 'state')).accounts, [])
    const { uid, sid, maskMobileNum } = await setAppState(page)
    assert.deepEqual({ uid, sid, maskMobileNum }, { uid: '', sid: '', maskMobileNum: '未登录' })
    assert.deepEqual(JSON.parse(host.store.get('local_prefs')), { cid: device.cid })
    await page.locator('.header .my-btn', { hasText: '去登录' }).waitFor()
  })
})
