// The whole product on the real executable, in the order a new user meets it: first start,
// sign-in with an SMS code, acceleration through the real local proxy and desktop proxy, the
// port setting, the window and the tray, a sign-in that ends, quitting, and faults on the way.
// The client talks to a backend stand-in on a port of this run's own, in a private home with
// its own desktop settings. A failing step names itself and the screenshot taken then.
import { after, before, test } from 'node:test'
import assert from 'node:assert/strict'
import { execFile } from 'node:child_process'
import { mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs'
import { createServer, request } from 'node:http'
import { tmpdir } from 'node:os'
import { dirname, join } from 'node:path'
import { promisify } from 'node:util'
import { CLIENT, Client, freePort, launchAgain, startBackend, usePrivateHome, waitFor } from './client.mjs'

const run = promisify(execFile)
const MOBILE = '13800002222'
const RESERVED = { first: 20000, last: 20010 }
const SCREENSHOTS = process.env.JOURNEY_SCREENSHOT_DIR ?? tmpdir()

// A private home: the store, the engine's data, the desktop's proxy settings in a key file, and
// the reserved ports that the netsh beside the test build reads.
const home = usePrivateHome('vantori-journey-')
const reservedPorts = join(home, 'reserved-ports')
writeFileSync(reservedPorts, `${RESERVED.first}-${RESERVED.last}\n`)
process.env.VANTORI_RESERVED_PORTS_FILE = reservedPorts
const STORE_FILE = join(home, 'data', 'com.zq.vantor', '.settings.dat')

let backend
let client
let server

before(async () => {
  backend = await startBackend()
  server = createServer((_, response) => response.end('reached'))
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve))
})

after(async () => {
  await client?.close()
  await stopLocalProxies()
  await backend?.close().catch(() => {})
  server?.close()
  rmSync(home, { recursive: true, force: true, maxRetries: 5 })
})

// One step of the journey; when it fails, its name and a screenshot of the window.
function step(name, body) {
  test(name, async () => {
    try {
      await body()
    } catch (error) {
      const shot = join(SCREENSHOTS, `journey-${name.replace(/\W+/g, '-')}.png`)
      mkdirSync(SCREENSHOTS, { recursive: true })
      // the window when the client still runs, else the whole screen; never a wait for a pick
      const window = client?.alive() ? client.window : 'root'
      await run('import', ['-window', window, shot], { timeout: 10_000 }).catch(() => {})
      error.message = `step "${name}" failed (screenshot: ${shot}): ${error.message}`
      throw error
    }
  })
}

// The store file as the client keeps it: its two records, parsed.
function stored() {
  const values = JSON.parse(readFileSync(STORE_FILE, 'utf8'))
  return {
    local: values.local_prefs === undefined ? undefined : JSON.parse(values.local_prefs),
    dev: values.dev_prefs === undefined ? undefined : JSON.parse(values.dev_prefs),
  }
}

const route = () => client.execute('return location.hash;')
const proxySetting = async (key, schema = 'org.gnome.system.proxy') =>
  (await run('gsettings', ['get', schema, key])).stdout.trim()

// The radazaz processes that the tasklist beside the test build lists, by pid.
async function localProxies() {
  const tasklist = join(dirname(CLIENT), 'tasklist')
  const { stdout } = await run(tasklist, ['/FO', 'LIST', '/FI', 'ImageName eq radazaz.exe']).catch(
    (error) => error,
  )
  return [...stdout.matchAll(/^PID:\s+(\d+)/gm)].map(([, pid]) => Number(pid))
}

async function stopLocalProxies() {
  await run(join(dirname(CLIENT), 'taskkill'), ['/f', '/im', 'radazaz.exe']).catch(() => {})
}

// A GET through the HTTP proxy on 127.0.0.1:port; its body.
function throughProxy(port) {
  return new Promise((resolve, reject) => {
    request({ host: '127.0.0.1', port, path: `http://127.0.0.1:${server.address().port}/` }, (response) => {
      let body = ''
      response.on('data', (chunk) => (body += chunk))
      response.on('end', () => resolve(body))
    })
      .on('error', reject)
      .end()
  })
}

async function launch() {
  client = await Client.launchRecorded()
  await client.untilRoute('#/speed')
}

// Presses the switch and waits for the connected look.
async function startAcceleration(port) {
  await client.click('.speed-box_btn')
  await client.untilText('.conn-info', `代理地址：127.0.0.1:${port}`)
}

async function assertAccelerating(port) {
  assert.equal((await localProxies()).length, 1, 'local proxies running')
  assert.equal(await proxySetting('mode'), "'manual'")
  assert.equal(await proxySetting('host', 'org.gnome.system.proxy.http'), "'127.0.0.1'")
  assert.equal(await proxySetting('port', 'org.gnome.system.proxy.http'), String(port))
  assert.equal(await throughProxy(port), 'reached')
}

async function assertNotAccelerating() {
  assert.deepEqual(await localProxies(), [])
  assert.equal(await proxySetting('mode'), "'none'")
}

let cid
let devPrefs

step('1 first start: the device registers and the acceleration page shows', async () => {
  await launch()
  // the registration's write is not waited for by the page
  const { local, dev } = await waitFor(
    'the registration to be stored',
    async () => stored().local && stored(),
  )
  assert.deepEqual(Object.keys(local), ['cid', 'saveType', 'versionCode'])
  assert.equal(local.versionCode, 106)
  assert.deepEqual(Object.keys(dev), ['sysver', 'uuid', 'platform'])
  ;({ cid } = local)
  devPrefs = dev
})

// The local proxy's default port, unless a program of the user's own holds it (their own
// client accelerating, say): then the journey's first start goes to a free port, stored as the
// port page stores one.
let firstPort = 1082

async function portIsFree(port) {
  const probe = createServer()
  const free = await new Promise((resolve) => {
    probe.once('error', () => resolve(false))
    probe.listen(port, '127.0.0.1', () => resolve(true))
  })
  if (free) await new Promise((resolve) => probe.close(resolve))
  return free
}

step('2 the switch signed out opens the login page; the SMS code signs the user in', async () => {
  if (!(await portIsFree(firstPort))) {
    firstPort = await freePort()
    await client.inPage(`await ctx.biz.updateLocalPrefs('localPort', '${firstPort}'); return {};`)
  }
  await client.click('.speed-box_btn')
  await client.signIn(backend, MOBILE)
  const { local, dev } = stored()
  assert.equal(local.cid, cid)
  assert.equal(local.maskMobileNum, '138****2222')
  assert.ok(local.uid && local.sid)
  assert.deepEqual(dev, devPrefs)
})

step('3 the first press asks for consent; "确认" starts the local and the desktop proxy', async () => {
  await client.click('.speed-box_btn')
  await client.untilText('.my-confirm-title', '连接请求')
  await client.confirmDialog()
  await client.untilText('.conn-info', `代理地址：127.0.0.1:${firstPort}`)
  await assertAccelerating(firstPort)
  const { local } = stored()
  assert.equal(local.runned, 'true')
  assert.equal(local.spProc.pid > 0, true)
})

step('4 the port page refuses a reserved port and saves a free one, which the next start uses', async () => {
  const port = await freePort()
  await client.click('.conn-info')
  await client.untilRoute('#/portUpdate')
  await client.type('.log-off_code', String(RESERVED.first + 5))
  await client.click('.log-off_btn')
  await client.untilText('.my-confirm-content', '系统保留端口请勿设置，请重新修改')
  await client.untilGone('.my-confirm')
  await client.type('.log-off_code', String(port))
  await client.click('.log-off_btn')
  await client.untilText('.my-confirm-content', `确认修改本地代理端口为:${port}`)
  await client.confirmDialog()
  await client.untilRoute('#/speed')
  assert.equal(stored().local.localPort, String(port))
  // the running proxy keeps its port until the next start
  assert.equal(await proxySetting('port', 'org.gnome.system.proxy.http'), String(firstPort))
  await client.click('.speed-box_btn')
  await client.untilText('.btn-switch_top', '点击加速')
  await assertNotAccelerating()
  // the stop's notice goes by itself
  await client.untilGone('.my-confirm')
  await startAcceleration(port)
  await assertAccelerating(port)
})

step(
  '5 closing hides the window and acceleration goes on; the tray and a second launch show it',
  async () => {
    await client.sendCloseRequest()
    await waitFor('the window to hide', async () => !(await client.windowInfo()).viewable)
    assert.equal((await localProxies()).length, 1, 'local proxies running with the window hidden')
    await client.trayCall('/StatusNotifierItem', 'org.kde.StatusNotifierItem.Activate', '0', '0')
    await waitFor('the window to show', async () => (await client.windowInfo()).viewable)
    await client.sendCloseRequest()
    await waitFor('the window to hide', async () => !(await client.windowInfo()).viewable)
    const again = await launchAgain([])
    assert.equal(again.code, 0, again.stderr)
    await waitFor('the window to show', async () => (await client.windowInfo()).viewable)
    assert.ok((await route()).startsWith('#/speed'))
  },
)

step(
  '6 a sign-in the backend ended signs the user out and stops acceleration; a wrong clock shows the error box',
  async () => {
    const account = backend.accounts.byUid(stored().local.uid)
    backend.accounts.signOutDevice(account, cid)
    // the account page asks for the membership at once
    await client.click('.nav a:nth-child(3)')
    await client.untilRoute('#/login')
    await assertNotAccelerating()
    assert.equal('uid' in stored().local, false)

    // the backend's clock ten minutes ahead of the computer's
    backend.clockOffsetMs = 10 * 60_000
    await client.click('.back-ico')
    await client.untilText('#modal p.confirm-info', '亲，您当前的电脑时间不对，请矫正时间后，重新打开应用哦~')
    await client.click('#closeModal')
    await client.untilGone('#modal')
    backend.clockOffsetMs = 0
  },
)

step('7 "退出" clears the desktop proxy and ends with 0; a new start finds the state it left', async () => {
  const before = stored()
  await client.quitFromTray()
  assert.equal(await client.exitStatus(), 0)
  await assertNotAccelerating()
  await client.close()
  await launch()
  assert.deepEqual(stored(), before)
  await client.click('.speed-box_btn')
  await client.untilRoute('#/login')
})

step(
  '8a a backend that stops mid-session: no hang, no loss, and it works again when it is back',
  async () => {
    await client.signIn(backend, MOBILE)
    // the sign-in asks for the membership without waiting; its answer is stored afterwards
    const before = await waitFor(
      'the membership to be stored',
      async () => stored().local.expireTimestamp && stored(),
    )
    await backend.close()
    await client.click('.speed-box_btn')
    await client.untilGone('.loading-url')
    await client.untilText('.btn-switch_top', '点击加速')
    assert.deepEqual(stored(), before)
    await backend.listen(...backend.address)
    await startAcceleration(before.local.localPort)
    await assertAccelerating(Number(before.local.localPort))
  },
)

step(
  '8b killed while accelerating: the next start ends the stale proxy and puts the desktop back, the quit clears it',
  async () => {
    const [stale] = await localProxies()
    process.kill(client.pid, 'SIGKILL')
    await client.close()
    assert.deepEqual(
      await localProxies(),
      [stale],
      'local proxies once the client is killed: it keeps the network working',
    )
    await launch()
    await assertNotAccelerating()
    const port = stored().local.localPort
    await startAcceleration(port)
    const proxies = await localProxies()
    assert.equal(proxies.length, 1, 'local proxies after the new start')
    assert.notEqual(proxies[0], stale)
    await client.quitFromTray()
    assert.equal(await client.exitStatus(), 0)
    await assertNotAccelerating()
  },
)
