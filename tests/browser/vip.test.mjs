// The membership page in the built page, with the backend stand-in behind the relay. Its prompt
// timer runs on the browser's controllable clock.
import assert from 'node:assert/strict'
import { beforeEach, test } from 'node:test'
import { pageFixture } from './support/fixture.mjs'
import { WINDOW, goTo, screenshot, setAppState } from './support/page.mjs'

const { API_BASE_URL } = process.env
const REDIRECTING = '正在跳转浏览器进行支付...'
const OPEN_FAILED = '亲，浏览器打开失败，请复制下方地址到浏览器中打开，完成支付~'

const fixture = pageFixture()
let stand
let host
let page

beforeEach(async () => {
  ;({ stand, host } = fixture)
  page = await fixture.open('/login')
})

const message = () => page.locator('.result-font')
const buttons = () => page.locator('.modal-btn a')

test('signed out, the login page opens instead and no browser page', async () => {
  await goTo(page, '/vip')
  await page.waitForURL(/#\/login$/)
  assert.deepEqual(host.opened, [])
})

test('the payment page opens; three seconds later the prompt, whose buttons both lead to acceleration', async () => {
  const device = await stand.signInDevice('13800003333')
  await setAppState(page, device)
  for (const button of ['取消', '确认']) {
    host.opened.length = 0
    await goTo(page, '/vip')
    assert.equal(await message().textContent(), REDIRECTING)
    const [address] = host.opened
    assert.ok(
      address.startsWith(
        `${API_BASE_URL}/h5/pcBuy.html?cid=${device.cid}&uid=${device.uid}&sid=${device.sid}&`,
      ),
      address,
    )
    assert.equal(
      (await fetch(stand.base + address.slice(API_BASE_URL.length))).status,
      200,
      'a valid signature',
    )
    await page.clock.runFor(2999)
    assert.equal(await buttons().count(), 0, 'prompt buttons before 3000 ms')
    await page.clock.runFor(1)
    await buttons().nth(1).waitFor()
    assert.equal(await message().textContent(), '是否已支付完成？')
    assert.deepEqual(await buttons().allTextContents(), ['取消', '确认'])
    // the overlay lies over the navigation bar too
    const covered = await page.evaluate(
      ([x, y]) => document.elementFromPoint(x, y).closest('.confirm-modal') !== null,
      [WINDOW.width / 2, WINDOW.height - 10],
    )
    assert.ok(covered)
    if (button === '取消') await screenshot(page, 'vip-prompt')
    await buttons().filter({ hasText: button }).click()
    await page.waitForURL(/#\/speed$/)
  }
  await goTo(page, '/vip')
  assert.equal(await message().textContent(), REDIRECTING, 'the message is restored')
  assert.equal(await buttons().count(), 0, 'prompt buttons after coming back')
})

test('a browser that cannot be opened: the notice and the address instead of the prompt', async () => {
  const device = await stand.signInDevice('13800003333')
  await setAppState(page, device)
  const asked = []
  host.bridge['plugin:shell|open'] = ({ path }) => {
    asked.push(path)
    throw new Error('no application opens the address')
  }
  await goTo(page, '/vip')
  const address = page.locator('.pay-address')
  await address.waitFor()
  await page.clock.runFor(3000)
  assert.equal(await message().textContent(), OPEN_FAILED)
  assert.deepEqual(await buttons().allTextContents(), ['确认'])
  assert.deepEqual([await address.inputValue()], asked)
  assert.ok(asked[0].startsWith(`${API_BASE_URL}/h5/pcBuy.html?cid=${device.cid}&`), asked[0])
  await screenshot(page, 'vip-open-failed')
  await buttons().click()
  await page.waitForURL(/#\/speed$/)
})
