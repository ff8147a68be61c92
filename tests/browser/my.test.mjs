// The account page in the built page, signed out, signed in without and with membership, with
// the backend stand-in behind the relay. Its timers run on the browser's controllable clock.
import assert from 'node:assert/strict'
import { beforeEach, describe, test } from 'node:test'
import { ANSWER_CODE } from './support/backend.mjs'
import { pageFixture } from './support/fixture.mjs'
import { DIALOG_LEAVE_MS, SHOWN_DIALOG, dialogShown, goTo, screenshot, setAppState } from './support/page.mjs'

const { API_BASE_URL, INTRO_URL, AGREEMENT_URL, VERSION_INFO_URL } = process.env
const MOBILE = '13800002222'
const MENU = ['应用介绍', '客服帮助', '定向加速反馈', '用户协议', '端口管理', '设备管理', '版本信息']

const fixture = pageFixture()
let stand
let host
let page

beforeEach(() => {
  ;({ stand, host } = fixture)
})

const header = () => page.locator('.header')
const entry = (name) => page.locator('.guide-li', { hasText: name })
const route = () => page.evaluate(() => location.hash)

async function openSignedOut() {
  page = await fixture.open('/my')
}

// Signs a device in at the stand-in and enters the account page with that identity.
async function openSignedIn() {
  const device = await stand.signInDevice(MOBILE)
  page = await fixture.open('/login')
  await setAppState(page, device)
  await goTo(page, '/my')
  return device
}

// The header's picture (which avatar) and text as they are now.
async function headerNow() {
  const picture = await header().locator('img').getAttribute('src')
  return {
    avatar: picture.match(/\/assets\/(\w+)@2x-/)[1],
    text: await header().locator('.my-btn').textContent(),
  }
}

// The header once the membership answer has been handled.
async function headerShows(text) {
  await header().locator('.my-btn', { hasText: text }).waitFor()
  return headerNow()
}

// Watches the page's next relay call to `path`; the promise that `watch` gives resolves once the
// page has handled its answer. The handling is promise work only, so a task queued when the
// answer arrives runs after it.
async function nextAnswerTo(path) {
  await page.evaluate((path) => {
    const channel = window.webkit.messageHandlers.ipc
    const send = channel.postMessage
    window.answerHandled = new Promise((resolve) => {
      channel.postMessage = (text) => {
        const reply = send(text)
        const { cmd, args } = JSON.parse(text)
        if (cmd === 'send_http_request' && new URL(args.request.url).pathname === path) {
          channel.postMessage = send
          const afterHandling = () => {
            const { port1, port2 } = new MessageChannel()
            port1.onmessage = resolve
            port2.postMessage(null)
          }
          reply.then(afterHandling, afterHandling)
        }
        return reply
      }
    })
  }, path)
  return { watch: () => page.evaluate(() => window.answerHandled) }
}

describe('signed out', () => {
  test('the plain avatar and "去登录"; no device entry, no user-id row, no footer', async () => {
    await openSignedOut()
    assert.deepEqual(await headerShows('去登录'), { avatar: 'avatar', text: '去登录' })
    assert.deepEqual(await page.locator('.guide-li .pull-left:not(img)').allTextContents(), MENU)
    assert.equal(await entry('设备管理').isVisible(), false)
    assert.equal(await entry('用户ID').count(), 0, 'user-id rows')
    assert.equal(await page.locator('.mine-footer').count(), 0, 'account footers')
    assert.equal(await entry('版本信息').locator('.versioncode').textContent(), '1.0.6 ')
    assert.equal(
      await entry('定向加速反馈').locator('.new-fun').count(),
      1,
      'new-feature marks on "定向加速反馈"',
    )
    await screenshot(page, 'my-signed-out')
    await header().locator('.my-btn').click()
    await page.waitForURL(/#\/login$/)
  })

  test('"客服帮助" opens the signed help page, with empty uid and sid', async () => {
    await openSignedOut()
    await setAppState(page, { cid: 'c-1' })
    await entry('客服帮助').click()
    const [address] = host.opened
    assert.match(
      address,
      /^(.*)\/h5\/help\.html\?cid=c-1&uid=&sid=&pv=1\.0&platform=win&versionCode=106&chn=www-pc&t=\d+&sign=[0-9a-f]{32}$/,
    )
    assert.ok(address.startsWith(`${API_BASE_URL}/h5/help.html?`))
    const shown = await fetch(stand.base + address.slice(API_BASE_URL.length))
    assert.equal(shown.status, 200, 'the stand-in accepts its signature')
  })

  test('the feedback entry: "请登录", then the login page two seconds later', async () => {
    await openSignedOut()
    await entry('定向加速反馈').click()
    assert.equal((await dialogShown(page)).text, '请登录')
    await page.clock.runFor(1999)
    assert.equal(await route(), '#/my')
    await page.clock.runFor(1)
    await page.waitForURL(/#\/login$/)
    assert.deepEqual(host.opened, [])
  })

  test('the fixed outside pages and the port page', async () => {
    await openSignedOut()
    for (const name of ['应用介绍', '用户协议', '版本信息']) await entry(name).click()
    assert.deepEqual(host.opened, [INTRO_URL, AGREEMENT_URL, VERSION_INFO_URL])
    await entry('端口管理').click()
    await page.waitForURL(/#\/portUpdate$/)
  })
})

describe('signed in', () => {
  test('without membership: the plain avatar and "立即开通 海外加速", which opens the membership page', async () => {
    await stand.control('PUT', 'membership', { mobileNum: MOBILE, expire: 0 })
    const device = await openSignedIn()
    assert.deepEqual(await headerShows('立即开通 海外加速'), { avatar: 'avatar', text: '立即开通 海外加速' })
    assert.equal(await entry('设备管理').isVisible(), true)
    assert.equal(await entry('用户ID').locator('.versioncode').textContent(), device.uid)
    assert.deepEqual(await page.locator('.mine-footer a').allTextContents(), ['退出登录', '注销账号？'])
    await header().locator('.my-btn').click()
    await page.waitForURL(/#\/vip$/)
  })

  test('with 30.5 days of membership: the member avatar and "会员权益", 30, "天后到期"', async () => {
    await stand.control('PUT', 'membership', { mobileNum: MOBILE, days: 30.5 })
    await openSignedIn()
    assert.deepEqual(await headerShows('天后到期'), { avatar: 'vipAvatar', text: '会员权益30天后到期' })
    const corners = await header().evaluate((element) => {
      const { borderTopLeftRadius, borderTopRightRadius, borderBottomLeftRadius } = getComputedStyle(element)
      return [borderTopLeftRadius, borderTopRightRadius, borderBottomLeftRadius]
    })
    assert.deepEqual(corners, ['6px', '6px', '0px'], "the rounded top of the page's card")
    await screenshot(page, 'my-member')
  })

  test('a later answer without membership brings the header without one back', async () => {
    await openSignedIn()
    await headerShows('天后到期')
    await stand.control('PUT', 'membership', { mobileNum: MOBILE, expire: 0 })
    await goTo(page, '/portUpdate')
    await goTo(page, '/my')
    assert.deepEqual(await headerShows('立即开通 海外加速'), { avatar: 'avatar', text: '立即开通 海外加速' })
  })

  // Answers that say nothing about the membership: the header keeps the member and the state
  // its end date.
  const UNSTATED = [
    ['status 500 with a membership body', { status: 500, json: { code: ANSWER_CODE.OK, expire: 0 } }],
    ['status 502 with a text', { status: 502, body: 'Bad Gateway' }],
    ['status 200 with an error message', { json: { code: 500, msg: '服务器繁忙' } }],
    ['status 200 with a text', { body: 'busy' }],
  ]
  const MEMBER = { avatar: 'vipAvatar', text: '会员权益30天后到期' }

  test('an answer that does not state the membership keeps the member header', async () => {
    await stand.control('PUT', 'membership', { mobileNum: MOBILE, days: 30.5 })
    await openSignedIn()
    await headerShows('天后到期')
    const { expire } = await setAppState(page)
    for (const [why, answer] of UNSTATED) {
      await stand.control('POST', 'answers', { path: '/srv/qxExpire', ...answer, times: 1 })
      await goTo(page, '/portUpdate')
      const handled = await nextAnswerTo('/srv/qxExpire')
      await goTo(page, '/my')
      await handled.watch()
      assert.deepEqual(await headerNow(), MEMBER, why)
      assert.equal((await setAppState(page)).expire, expire, why)
    }
  })

  test('the first entry shows the membership the state holds when the answer says nothing', async () => {
    const device = await stand.signInDevice(MOBILE)
    page = await fixture.open('/login')
    await setAppState(page, { ...device, expire: '到期时间：2099-01-01 ', day: 30 })
    await stand.control('POST', 'answers', {
      path: '/srv/qxExpire',
      status: 500,
      body: 'Internal Server Error',
    })
    const handled = await nextAnswerTo('/srv/qxExpire')
    await goTo(page, '/my')
    await handled.watch()
    assert.deepEqual(await headerNow(), MEMBER)
  })

  test('the feedback entry opens the signed feedback page; 设备管理 lists this device', async () => {
    const device = await openSignedIn()
    await entry('定向加速反馈').click()
    assert.match(
      host.opened[0],
      new RegExp(`/h5/addSpeedWO\\.html\\?cid=${device.cid}&uid=${device.uid}&sid=${device.sid}&`),
    )
    await entry('设备管理').click()
    const row = page.locator('.confirm-modal .device-box')
    await row.waitFor()
    assert.equal(await row.locator('.operation').textContent(), '本机')
    await page.locator('.confirm-modal .back-ico').click()
    assert.equal(await page.locator('.confirm-modal').count(), 0, 'device managers left after the back mark')
  })

  test('"注销账号？" opens the account-deletion page', async () => {
    await openSignedIn()
    await page.locator('.logoff').click()
    await page.waitForURL(/#\/logOff$/)
  })

  test('sign-out asks first: a press outside keeps it open, "取消" closes it, "确认" signs out', async () => {
    const device = await openSignedIn()
    host.store.set(
      'local_prefs',
      JSON.stringify({ cid: device.cid, uid: device.uid, sid: device.sid, runned: 'true' }),
    )
    const signOut = page.locator('.logout-btn')

    await signOut.click()
    assert.deepEqual(await dialogShown(page), { title: '退出登录', text: '您确认要退出登录吗？' })
    await page.mouse.click(5, 5)
    assert.equal(await page.locator(SHOWN_DIALOG).count(), 1, 'dialogs shown after a press outside the box')
    assert.equal((await setAppState(page)).uid, device.uid)
    await page.locator('.my-cancel-btn').click()
    await page.clock.runFor(DIALOG_LEAVE_MS)
    assert.equal(await page.locator('.my-confirm').count(), 0, 'dialogs left after "取消"')

    await signOut.click()
    // the start page, entered anew; it may move on at once
    const startPage = page.waitForURL(/#\/\?t=0\.\d+$/)
    await page.locator(`${SHOWN_DIALOG} .confirm-btn`).click()
    await startPage
    assert.equal((await setAppState(page)).uid, '')
    assert.deepEqual(JSON.parse(host.store.get('local_prefs')), { cid: device.cid, runned: 'true' })
  })

  test('after signing out from the scrolled page, the acceleration page is shown from its top', async () => {
    await openSignedIn()
    const scrollTop = () => page.evaluate(() => document.scrollingElement.scrollTop)
    await page.evaluate(() => document.scrollingElement.scrollTo(0, document.scrollingElement.scrollHeight))
    assert.ok((await scrollTop()) > 0, 'the account page is taller than the window')
    await page.locator('.logout-btn').click()
    await page.locator(`${SHOWN_DIALOG} .confirm-btn`).click()
    await page.locator('.speed-box').waitFor()
    assert.equal(await page.evaluate(() => location.hash), '#/speed')
    assert.equal(await scrollTop(), 0)
    await page.clock.runFor(DIALOG_LEAVE_MS)
    await screenshot(page, 'speed-after-sign-out')
  })
})
