// The proxy-port page in the built page: the reserved ranges come from the "excludedportrange"
// entry as the host's tool prints them; the return after a save runs on the browser's
// controllable clock. The account page, from which it is entered, has the backend stand-in.
import assert from 'node:assert/strict'
import { test } from 'node:test'
import { pageFixture } from './support/fixture.mjs'
import {
  DIALOG_LEAVE_MS,
  NOTICE_GONE_MS,
  SHOWN_DIALOG,
  dialogShown,
  goTo,
  screenshot,
  setAppState,
} from './support/page.mjs'

// The tool's layout, with two ranges: 1080-1179 and 50000-50059 (administered).
const RESERVED = [
  '',
  'Protocol tcp Port Exclusion Ranges',
  '',
  'Start Port    End Port',
  '----------    --------',
  '      1080        1179',
  '     50000       50059     *',
  '',
  '* - Administered port exclusions.',
  '',
].join('\r\n')
const NONE_RESERVED = RESERVED.split('\r\n')
  .filter((line) => !/^\s+\d/.test(line))
  .join('\r\n')
const SAVED_NOTICE = '端口已修改，如若正在加速，请关闭后重新加速，否则端口不生效！'

const fixture = pageFixture()
let host
let page

// Enters the port page from the account page, with `stored` as local_prefs.
async function enter({ reserved = RESERVED, stored = { cid: 'c-1' } } = {}) {
  host = fixture.host
  host.store.set('local_prefs', JSON.stringify(stored))
  host.bridge['plugin:shell|execute'] = ({ program }) => {
    if (program !== 'excludedportrange') throw new Error(`${program} is not in the test's scope`)
    return { code: 0, signal: null, stdout: reserved, stderr: '' }
  }
  page = await fixture.open('/my')
  await goTo(page, '/portUpdate')
  await page.locator('.log-off_code').waitFor()
}

const field = () => page.locator('.log-off_code')
const save = () => page.locator('.log-off_btn')
const storedPrefs = () => JSON.parse(host.store.get('local_prefs'))

test('entry: the default port, the reserved ranges in a table under the fourth note', async () => {
  await enter()
  await page.locator('.table tbody tr').nth(1).waitFor()
  assert.equal(await field().inputValue(), '1082')
  const rows = await page
    .locator('.table tr')
    .evaluateAll((trs) => trs.map((tr) => [...tr.children].map((cell) => cell.textContent)))
  assert.deepEqual(rows, [
    ['开始端口', '结束端口'],
    ['1080', '1179'],
    ['50000', '50059'],
  ])
  assert.equal(
    await page.locator('.log-off > p', { hasText: '4、' }).textContent(),
    '4、此范围内的端口为当前系统保留端口，请勿设置',
  )
  await screenshot(page, 'port-update')
})

test('entry: a stored port takes the field; without reserved ranges neither the fourth note nor the table', async () => {
  await enter({ reserved: NONE_RESERVED, stored: { cid: 'c-1', localPort: '2080' } })
  await page.waitForFunction(() => document.querySelector('.log-off_code').value === '2080')
  assert.deepEqual(await page.locator('.log-off > p').allTextContents(), [
    '本地代理端口设置',
    '1、本功能适用代理端口与系统冲突用户',
    '2、代理端口重设后，需断开重连后生效',
    '3、如有手工设置代理应用，需同步修改',
  ])
  assert.equal(await page.locator('.table').count(), 0, 'tables of reserved ports')
})

test('refused ports put the earlier port back with their notice and store nothing', async () => {
  await enter()
  await page.locator('.table').waitFor()
  await field().pressSequentially('a1b0 8 5')
  assert.equal(await field().inputValue(), '10821085', 'digits only, no length limit')
  for (const [typed, notice] of [
    ['1024', '端口号必须要大于1024！'],
    ['', '端口不能为空！'],
    ['65536', '端口号不能大于65535！'],
    ['1100', '系统保留端口请勿设置，请重新修改'],
    ['50059', '系统保留端口请勿设置，请重新修改'],
  ]) {
    await field().fill(typed)
    await save().click()
    assert.equal((await dialogShown(page)).text, notice, typed)
    assert.equal(await field().inputValue(), '1082', typed)
    await page.clock.runFor(NOTICE_GONE_MS)
  }
  assert.deepEqual(storedPrefs(), { cid: 'c-1' })
})

test('1025 is asked about; a press outside and "取消" save nothing, "确认" stores the text and returns', async () => {
  await enter()
  const confirmation = { title: '修改确认', text: '确认修改本地代理端口为:1025' }
  await field().fill('1025')
  await save().click()
  assert.deepEqual(await dialogShown(page), confirmation)
  await page.mouse.click(5, 5)
  assert.equal(await page.locator(SHOWN_DIALOG).count(), 1, 'dialogs shown after a press outside the box')
  await page.locator('.my-cancel-btn').click()
  await page.clock.runFor(DIALOG_LEAVE_MS)
  assert.deepEqual(storedPrefs(), { cid: 'c-1' })

  await save().click()
  assert.deepEqual(await dialogShown(page), confirmation)
  await page.locator('.confirm-btn').click()
  await page.locator(SHOWN_DIALOG, { hasText: SAVED_NOTICE }).waitFor()
  assert.deepEqual(await dialogShown(page), { title: '特别注意', text: SAVED_NOTICE })
  assert.deepEqual(storedPrefs(), { cid: 'c-1', localPort: '1025' })
  assert.equal((await setAppState(page)).appConfig._localPort, '1025')
  await page.clock.runFor(2999)
  assert.equal(await page.evaluate(() => location.hash), '#/portUpdate')
  await page.clock.runFor(1)
  await page.waitForURL(/#\/my$/)
})

test('a port that cannot be stored says so and stays on the page', async () => {
  await enter()
  host.bridge['plugin:store|set'] = () => {
    throw new Error('the settings file cannot be written')
  }
  await field().fill('2080')
  await save().click()
  await page.locator('.confirm-btn').click()
  assert.deepEqual(await dialogShown(page), { title: '', text: '端口保存失败，请重试' })
  await page.clock.runFor(NOTICE_GONE_MS + 3000)
  assert.equal(await page.evaluate(() => location.hash), '#/portUpdate')
  assert.deepEqual(storedPrefs(), { cid: 'c-1' })
  // the next start in this run listens where it did before
  assert.equal((await setAppState(page)).appConfig._localPort, 1082)
})
