// The login page and the device manager in the built page, with the backend stand-in behind the
// relay. The countdown and the notices run on the browser's controllable clock.
import assert from 'node:assert/strict'
import { beforeEach, describe, test } from 'node:test'
import { ANSWER_CODE } from './support/backend.mjs'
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

const { AGREEMENT_URL } = process.env
const MOBILE = '13800001111'
const CLOCK_TEXT = '亲，您当前的电脑时间不对，请矫正时间后，重新打开应用哦~'

const fixture = pageFixture()
let stand
let host
let page
let thisCid

// On the login page, as a registered device.
beforeEach(async () => {
  ;({ stand, host } = fixture)
  page = await fixture.open('/login')
  thisCid = await stand.registerDevice()
  await setAppState(page, { cid: thisCid })
})

const phone = () => page.locator('#mobileNum')
const code = () => page.locator('#verifyCode')
const codeButton = () => page.locator('.get-code')
const loginButton = () => page.locator('.login-btn')
const manager = () => page.locator('.confirm-modal')

async function answer(path, json, times = 1) {
  await stand.control('POST', 'answers', { path, json, times })
}

// Asks for a code through the page and types it: the code the stand-in sent.
async function requestAndTypeCode(mobileNum = MOBILE) {
  await phone().fill(mobileNum)
  await codeButton().click()
  await codeButton().filter({ hasText: '重新发送(60)' }).waitFor()
  const { code: sent } = await stand.control('GET', `sms?mobileNum=${mobileNum}`)
  await code().fill(sent)
  return sent
}

async function agree() {
  await page.locator('.checkbox label span').click()
}

describe('checks before a request', () => {
  test('on first display both fields are empty and the login button asks for the number', async () => {
    assert.equal(await disabled(loginButton()), false)
    await loginButton().click()
    assert.deepEqual(await dialogShown(page), { title: '', text: '手机号码不能为空！' })
    await page.clock.runFor(1999)
    assert.equal(await page.locator(SHOWN_DIALOG).count(), 1, 'notices shown before 2000 ms')
    await page.clock.runFor(NOTICE_GONE_MS - 1999)
    assert.equal(await page.locator('.my-confirm').count(), 0, 'the notice hides itself after 2000 ms')
    await codeButton().click()
    assert.equal((await dialogShown(page)).text, '手机号码不能为空！')
    assert.deepEqual(await stand.queries('/srv/sendCd'), [])
    await screenshot(page, 'login')
  })

  test('without the agreement box ticked the sign-in is refused', async () => {
    await phone().fill(MOBILE)
    await code().fill('123456')
    await loginButton().click()
    assert.equal((await dialogShown(page)).text, '您还没有阅读并同意《Vantori服务协议与隐私协议》！')
    assert.deepEqual(await stand.queries('/srv/qxlg'), [])
  })

  test('letters vanish from both fields; the number takes 11 digits and the code 6', async () => {
    await phone().pressSequentially('13a8-0013 8000 1234')
    await code().pressSequentially('12b3456 7')
    assert.equal(await phone().inputValue(), '13800138000')
    assert.equal(await code().inputValue(), '123456')
  })

  test('the login button waits for a whole code: disabled while typing, enabled at the sixth digit', async () => {
    const states = []
    await phone().pressSequentially('1')
    states.push(await disabled(loginButton()))
    await code().pressSequentially('12345')
    states.push(await disabled(loginButton()))
    await code().pressSequentially('6')
    states.push(await disabled(loginButton()))
    await code().press('Backspace')
    states.push(await disabled(loginButton()))
    assert.deepEqual(states, [true, true, false, true])
  })

  test('the agreement link opens the agreement page in the browser', async () => {
    await page.locator('.checkbox .agreement').click()
    assert.deepEqual(host.opened, [AGREEMENT_URL])
  })
})

describe('the code button', () => {
  test('counts down from 60 once a second, takes no press meanwhile, and works again after 60 s', async () => {
    await requestAndTypeCode()
    assert.equal(await disabled(codeButton()), true)
    await codeButton().dispatchEvent('click')
    await page.clock.runFor(1000)
    assert.equal(await codeButton().textContent(), '重新发送(59)')
    await page.clock.runFor(58_000)
    assert.equal(await codeButton().textContent(), '重新发送(1)')
    assert.equal(await disabled(codeButton()), true)
    await page.clock.runFor(1000)
    assert.equal(await codeButton().textContent(), '发送验证码')
    assert.equal(await disabled(codeButton()), false)
    assert.equal((await stand.queries('/srv/sendCd')).length, 1, 'no request while counting')
    await codeButton().click()
    await codeButton().filter({ hasText: '重新发送(60)' }).waitFor()
    assert.equal((await stand.queries('/srv/sendCd')).length, 2, 'code requests sent')
  })

  test('leaving during the countdown and returning: stopped, "获取验证码", fields empty, box unticked', async () => {
    await requestAndTypeCode()
    await agree()
    await goTo(page, '/my')
    await goTo(page, '/login')
    assert.equal(await codeButton().textContent(), '获取验证码')
    assert.equal(await disabled(codeButton()), false)
    assert.deepEqual([await phone().inputValue(), await code().inputValue()], ['', ''])
    assert.equal(await page.locator('.checkbox input').isChecked(), false)
    await page.clock.runFor(5000)
    assert.equal(await codeButton().textContent(), '获取验证码', 'the countdown has stopped')
    await phone().fill(MOBILE)
    await codeButton().click()
    await codeButton().filter({ hasText: '重新发送(60)' }).waitFor()
  })

  test('a refused code request gives its notice and frees the button', async () => {
    await phone().fill('23456789012')
    await codeButton().click()
    assert.equal((await dialogShown(page)).text, '亲，获取验证码出错，请重试^_^')
    assert.equal(await codeButton().textContent(), '发送验证码')
    assert.equal(await disabled(codeButton()), false)
  })

  test('410 on a code request: the clock error box, no notice of the page, the button stays disabled', async () => {
    await stand.control('PUT', 'clock', { offsetMs: 10 * 60_000 })
    await phone().fill(MOBILE)
    await codeButton().click()
    await page.locator('#modal').waitFor()
    assert.equal(await page.locator('#modal p.confirm-info').textContent(), CLOCK_TEXT)
    assert.equal(await page.locator(SHOWN_DIALOG).count(), 0, 'notices of the page shown')
    assert.equal(await page.locator('.loading-url').count(), 0, 'loading overlays shown')
    assert.equal(await disabled(codeButton()), true)
  })
})

describe('signing in', () => {
  test('100: the identity is kept and stored, and the acceleration page follows', async () => {
    await requestAndTypeCode()
    await agree()
    await loginButton().click()
    await page.waitForURL(/#\/speed$/)
    const { uid, sid, maskMobileNum } = await setAppState(page)
    const [account] = (await stand.control('GET', 'state')).accounts
    assert.deepEqual([uid, sid, maskMobileNum], [account.uid, account.sessions[0].sid, '138****1111'])
    // the membership query that the sign-in starts without waiting may store its answer too
    const stored = JSON.parse(host.store.get('local_prefs'))
    assert.deepEqual(Object.keys(stored).slice(0, 3), ['uid', 'maskMobileNum', 'sid'])
    assert.deepEqual([stored.uid, stored.maskMobileNum, stored.sid], [uid, maskMobileNum, sid])
  })

  test('another answer empties the code field and gives its notice', async () => {
    await requestAndTypeCode()
    await code().fill('000000')
    await answer('/srv/qxlg', { code: 103, msg: '验证码错误' })
    await agree()
    await loginButton().click()
    assert.equal((await dialogShown(page)).text, '亲，登录出错，请重试^_^')
    assert.deepEqual([await phone().inputValue(), await code().inputValue()], [MOBILE, ''])
  })

  test('411: the device manager opens; after a device is signed out the next request carries token and uid', async () => {
    const others = [await stand.signInDevice(MOBILE), await stand.signInDevice(MOBILE)]
    const typed = await requestAndTypeCode()
    await agree()
    await loginButton().click()
    await manager().waitFor()
    assert.equal(await code().inputValue(), typed, 'the code stays in its field')
    const rows = manager().locator('.device-box')
    await rows.nth(1).waitFor()
    assert.deepEqual(await rows.locator('.outline').allTextContents(), ['下线', '下线'])
    await screenshot(page, 'device-manager')

    await rows.nth(0).locator('.outline').click()
    assert.equal((await dialogShown(page)).text, '已移除设备')
    await rows.nth(1).waitFor({ state: 'detached' })
    const [account] = (await stand.control('GET', 'state')).accounts
    assert.deepEqual(
      account.sessions.map((s) => s.cid),
      [others[1].cid],
    )
    await page.clock.runFor(NOTICE_GONE_MS)

    await manager().locator('.back-ico').click()
    assert.equal(await manager().count(), 0, 'device managers left after the back mark')
    await loginButton().click()
    await page.waitForURL(/#\/speed$/)
    const second = (await stand.queries('/srv/qxlg')).at(-1)
    const { autoToken } = account.pending[0]
    assert.match(second, new RegExp(`&t=\\d+&uid=${account.uid}&autoToken=${autoToken}&sign=`))
  })
})

describe('the device manager', () => {
  const device = (cid, osVersion, name) => ({
    cid,
    deviceTag: 'PC',
    device: name,
    osVersion,
    loginDate: '2026-01-02 03:04:05',
    platform: 'win',
  })

  async function openManager(list) {
    await answer('/srv/qxlg', { code: ANSWER_CODE.DEVICE_LIMIT, autoToken: 'token-1', uid: '10001' })
    await answer('/srv/findLoginDevices', list)
    await phone().fill(MOBILE)
    await code().fill('123456')
    await agree()
    await loginButton().click()
    await manager().waitFor()
  }

  test('an empty list keeps the line under the title and shows no heading row', async () => {
    await openManager({ code: ANSWER_CODE.OK, msg: '列表', data: [] })
    await page.clock.runFor(100)
    assert.equal(await manager().locator('.fs12').textContent(), '最多支持2台不同设备同时登录')
    assert.equal(await manager().locator('.device-box_tit').count(), 0, 'heading rows of the device list')
  })

  test('this device first, marked 本机 without 下线; "undefined" shows as an empty line', async () => {
    await openManager({
      code: ANSWER_CODE.OK,
      msg: '当前登录2台设备',
      data: [
        device('c-other-1', 'undefined', 'Other-1'),
        device(thisCid, '12', 'This'),
        device('c-other-2', '11', 'Other-2'),
      ],
    })
    const rows = manager().locator('.device-box')
    await rows.nth(2).waitFor()
    assert.equal(await manager().locator('.fs12').textContent(), '当前登录2台设备')
    const cells = await rows.evaluateAll((elements) =>
      elements.map((row) =>
        [...row.querySelectorAll('.flex-li p')]
          .map((p) => p.textContent)
          .concat(row.querySelector('.operation').textContent),
      ),
    )
    assert.deepEqual(cells, [
      ['PC设备', 'This', '12', '本机'],
      ['PC设备', 'Other-1', '', '下线'],
      ['PC设备', 'Other-2', '11', '下线'],
    ])
    assert.equal(await rows.nth(0).locator('.outline').count(), 0, "sign-out buttons in this device's row")
  })

  test("a removal answered otherwise shows its msg as text, or the page's words without one", async () => {
    await openManager({ code: ANSWER_CODE.OK, msg: '列表', data: [device('c-other-1', '12', 'Other-1')] })
    const signOut = manager().locator('.outline')
    for (const [json, expected] of [
      [
        { code: 104, msg: '<img src=x onerror=window.injected=1>该设备已下线' },
        '&lt;img src=x onerror=window.injected=1&gt;该设备已下线',
      ],
      [{ code: 104 }, '亲，下线出错，请重试^_^'],
      [{ code: 104, msg: '' }, '亲，下线出错，请重试^_^'],
    ]) {
      await answer('/srv/logOutDevice', json)
      await signOut.click()
      assert.equal((await dialogShown(page)).text, expected, JSON.stringify(json))
      await page.clock.runFor(NOTICE_GONE_MS)
    }
    assert.equal(await page.evaluate(() => window.injected), undefined)
    assert.equal(await page.locator('img[src="x"]').count(), 0, "images made from the answers' texts")
  })
})
