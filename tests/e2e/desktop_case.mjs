// The cases of the tests of the desktop the client touches: each runs in a private home of its
// own (store, state, desktop settings in a key file) with the user's own desktop proxy set the
// way a user commonly has it, signed in with the SMS code of a backend stand-in on a port of the
// test file's own, and compares every proxy key and its user-set flag with what the user had.
import { after, before, test } from 'node:test'
import assert from 'node:assert/strict'
import { execFile } from 'node:child_process'
import { existsSync, readFileSync, readdirSync, rmSync } from 'node:fs'
import { dirname, join } from 'node:path'
import { promisify } from 'node:util'
import { Client, freePort, startBackend, usePrivateHome, waitFor } from './client.mjs'
import { childrenOf, executableOf, isRunning, procState } from './processes.mjs'

const run = promisify(execFile)
export const PROXY = 'org.gnome.system.proxy'
export const APP_FOLDER = 'com.zq.vantor'
export const TEXTS = Object.freeze({
  start: '点击加速',
  stop: '点击断开',
  consentTitle: '连接请求',
  lost: '亲，加速出错，请重试^_^',
  startFailed: '加速失败，请重试或联系客服',
})

// The two ways a user commonly has the desktop proxy set before the client ever touches it.
export const USER_PROXIES = {
  company: {
    name: 'a company proxy',
    keys: [
      [PROXY, 'mode', 'manual'],
      [`${PROXY}.http`, 'host', 'proxy.corp.example'],
      [`${PROXY}.http`, 'port', '3128'],
      [`${PROXY}.https`, 'host', 'proxy.corp.example'],
      [`${PROXY}.https`, 'port', '3128'],
      [PROXY, 'ignore-hosts', "['localhost', '::1', '*.corp.example']"],
    ],
    // The stand-in listens on loopback, where no company proxy reaches; the user's exception
    // for it keeps the client's own requests off that proxy, as it would for a local service.
    env: { NO_PROXY: '127.0.0.1,localhost' },
  },
  automatic: {
    name: 'an automatic configuration',
    keys: [
      [PROXY, 'mode', 'auto'],
      [PROXY, 'autoconfig-url', 'http://wpad.corp.example/proxy.pac'],
    ],
    env: {},
  },
}

// The backend stand-in of the test file that uses this module, started before its first case.
export let backend
let mobiles = 0

/** Starts the backend stand-in before the file's first case and ends it after its last. */
export function useStandInBackend() {
  before(async () => {
    backend = await startBackend()
  })
  after(async () => {
    await backend?.close().catch(() => {})
  })
}

// ---- one case: a private home, the clients it started and the local proxies it learned of ----

export class Case {
  constructor(userProxy) {
    this.userProxy = userProxy
    // the driver, the client and gsettings here all take their environment from this process
    this.home = usePrivateHome('vantori-desktop-')
    this.clients = []
    this.localProxies = []
    this.mobile = `1390000${String(++mobiles).padStart(4, '0')}`
    this.port = undefined
    delete process.env.NO_PROXY
    delete process.env.no_proxy
    Object.assign(process.env, userProxy?.env ?? {})
    this.storeFolder = join(process.env.XDG_DATA_HOME, APP_FOLDER)
    this.storeFile = join(this.storeFolder, '.settings.dat')
    this.recordFile = join(process.env.XDG_STATE_HOME, APP_FOLDER, 'desktop-proxy.json')
    this.keyFile = join(process.env.XDG_CONFIG_HOME, 'glib-2.0', 'settings', 'keyfile')
  }

  // Sets the user's own proxy, as the desktop's settings would; what it then is.
  setUserProxy() {
    return this.changeUserProxy(this.userProxy.keys)
  }

  // The user sets these keys by hand ([schema, key, value] each); what the proxy then is.
  async changeUserProxy(keys) {
    for (const [schema, key, value] of keys) await run('gsettings', ['set', schema, key, value])
    this.userSettings = await this.desktopProxy()
    return this.userSettings
  }

  // Every key of the four proxy schemas with its value, and which of them the user has set
  // (the key file holds only those), one line each.
  async desktopProxy() {
    const { stdout } = await run('gsettings', ['list-recursively', PROXY])
    const values = stdout.trim().split('\n')
    const userSet = []
    if (existsSync(this.keyFile)) {
      let section = ''
      for (const line of readFileSync(this.keyFile, 'utf8').split('\n')) {
        const header = /^\[(.*)\]$/.exec(line)
        if (header) section = header[1]
        else if (section.startsWith('system/proxy') && line.includes('='))
          userSet.push(`set in ${section}: ${line}`)
      }
    }
    return [...values, ...userSet].sort()
  }

  async assertUserProxy(when) {
    const now = await this.desktopProxy()
    const changed = now.filter((line) => !this.userSettings.includes(line))
    const lost = this.userSettings.filter((line) => !now.includes(line))
    assert.ok(
      changed.length + lost.length === 0,
      `the desktop proxy ${when}: ${changed.length + lost.length} entries differ from the user's; ` +
        `now ${JSON.stringify(changed)}, the user had ${JSON.stringify(lost)}`,
    )
  }

  assertNoRecord(when) {
    assert.equal(
      existsSync(this.recordFile),
      false,
      `a record of the desktop proxy (${this.recordFile}) remains ${when}`,
    )
  }

  // The lists of running children that copies of the client keep in the state folder.
  childLists() {
    const folder = join(process.env.XDG_STATE_HOME, APP_FOLDER)
    return existsSync(folder) ? readdirSync(folder).filter((name) => name.startsWith('children')) : []
  }

  async launch() {
    const client = await Client.launchRecorded()
    this.clients.push(client)
    await client.untilRoute('#/speed')
    // the web view's helper processes, which outlive a killed client for a moment
    client.helpers = childrenOf(client.pid).map((pid) => ({ pid, executable: executableOf(pid) }))
    return client
  }

  stored() {
    const values = JSON.parse(readFileSync(this.storeFile, 'utf8'))
    return values.local_prefs === undefined ? {} : JSON.parse(values.local_prefs)
  }

  // The first start: the device registers, the proxy port is set, the user signs in on the
  // login page that the switch opens.
  async signIn(client, port) {
    await waitFor('the registration to be stored', async () => this.stored().cid)
    this.port = port ?? (await freePort())
    await client.inPage(`await ctx.biz.updateLocalPrefs('localPort', '${this.port}'); return {};`)
    await client.click('.speed-box_btn')
    await client.signIn(backend, this.mobile)
  }

  // The user's own proxy set, a client started and signed in, acceleration on (the consent
  // given): the client and its local proxy's pid.
  async startAccelerating() {
    await this.setUserProxy()
    const client = await this.launch()
    await this.signIn(client)
    const pid = await this.accelerate(client, { consent: true })
    return { client, pid }
  }

  // Presses the switch (confirming the consent the first time) and waits for acceleration;
  // the local proxy the page spawned, which is checked to be the client's running radazaz.
  async accelerate(client, { consent = false } = {}) {
    const before = this.stored().spProc?.pid
    await this.pressSwitch(client, { consent })
    await client.untilText('.btn-switch_top', TEXTS.stop)
    await client.untilText('.conn-info', `代理地址：127.0.0.1:${this.port}`)
    const pid = await waitFor('the local proxy to be stored as spProc', async () => {
      const stored = this.stored().spProc?.pid
      return stored !== before && stored
    })
    this.localProxies.push(pid)
    assert.equal(executableOf(pid), 'radazaz', `the executable of the stored spProc ${pid}`)
    // the kernel's list of a process's children can miss one while its threads come and go
    await waitFor(`spProc ${pid} among the client's children`, async () =>
      childrenOf(client.pid).includes(pid),
    )
    await this.assertClientProxy('while accelerating')
    return pid
  }

  // Presses the switch, and confirms the consent that the first press asks for.
  async pressSwitch(client, { consent = true } = {}) {
    await client.click('.speed-box_btn')
    if (!consent) return
    await client.untilText('.my-confirm-title', TEXTS.consentTitle)
    await client.confirmDialog()
  }

  // The desktop points at the client's local proxy, and the user's own is recorded.
  async assertClientProxy(when) {
    const now = await this.desktopProxy()
    for (const line of [
      `${PROXY} mode 'manual'`,
      `${PROXY}.http host '127.0.0.1'`,
      `${PROXY}.http port ${this.port}`,
      `${PROXY}.https host '127.0.0.1'`,
      `${PROXY}.https port ${this.port}`,
    ]) {
      assert.ok(now.includes(line), `"${line}" in the desktop proxy ${when}: ${JSON.stringify(now)}`)
    }
    assert.equal(
      existsSync(this.recordFile),
      true,
      `a record of the user's proxy (${this.recordFile}) ${when}`,
    )
  }

  // The record of the user's proxy, moved aside: its names beside the record's place.
  recordsAside() {
    const folder = dirname(this.recordFile)
    return existsSync(folder)
      ? readdirSync(folder).filter((name) => name.startsWith('desktop-proxy.json.broken-'))
      : []
  }

  // Presses the switch of an accelerating client: the local proxy ends and the desktop is the
  // user's again.
  async stopAcceleration(client, pid) {
    await client.click('.speed-box_btn')
    await client.untilText('.btn-switch_top', TEXTS.start)
    await this.assertUserProxy('after the switch stopped acceleration')
    this.assertNoRecord('after the switch stopped acceleration')
    await untilEnded(pid, 'the local proxy the switch stopped')
  }

  // After an abnormal end: the banners load and the switch works both ways.
  async assertWorksAgain(client) {
    await assertBannersLoad(client)
    const pid = await this.accelerate(client)
    await this.stopAcceleration(client, pid)
  }

  async assertNoLocalProxyLeft(when) {
    for (const pid of this.localProxies) await untilEnded(pid, `the local proxy ${pid} ${when}`)
  }

  // Ends what the case started, by the pids it knows, and removes the home.
  async close() {
    for (const client of this.clients) await client.close()
    for (const pid of this.localProxies) {
      if (isRunning(pid) && executableOf(pid) === 'radazaz') process.kill(pid, 'SIGKILL')
    }
    // they write into the home until they end
    const helpers = this.clients.flatMap((client) => client.helpers ?? [])
    const running = ({ pid, executable }) => isRunning(pid) && executableOf(pid) === executable
    await waitFor("the web view's helpers to end", async () => !helpers.some(running), { tries: 100 }).catch(
      () => {},
    )
    rmSync(this.home, { recursive: true, force: true, maxRetries: 5 })
  }

  // The standard error of every client of the case, for a failure's message.
  errors() {
    return this.clients
      .map(
        (client, i) =>
          `client ${i + 1} (pid ${client.endedPid ?? client.pid}) stderr:\n${client.output('stderr')}`,
      )
      .join('\n')
  }
}

// A case takes well under 20 s; one that hangs fails on its own, its clients ended, instead of
// holding up the cases after it.
const CASE_LIMIT_MS = 90_000

// One test in a case of its own; a failure carries the clients' standard error.
export function caseTest(name, userProxy, body) {
  test(name, async () => {
    const current = new Case(userProxy)
    let limit
    try {
      await Promise.race([
        body(current),
        new Promise((_, reject) => {
          limit = setTimeout(
            () => reject(new Error(`the case did not finish within ${CASE_LIMIT_MS} ms`)),
            CASE_LIMIT_MS,
          )
        }),
      ])
    } catch (error) {
      error.message += `\n${current.errors()}`
      throw error
    } finally {
      clearTimeout(limit)
      await current.close()
    }
  })
}

// ---- the page ----

export const textOf = (client, selector) =>
  client.execute('return document.querySelector(arguments[0])?.textContent.trim() ?? null;', selector)

// The banners that the backend answers are drawn, every picture loaded from the stand-in.
async function assertBannersLoad(client) {
  const shown = await client.until(
    'the banner pictures to load',
    `
    const pictures = [...document.querySelectorAll('.banner-wrap img')];
    if (pictures.length === 0 || !pictures.every((img) => img.complete && img.naturalWidth > 0)) return false;
    return [...new Set(pictures.map((img) => img.src))].sort();`,
  )
  const answered = backend.banners.map(({ bannerUrl }) => bannerUrl).sort()
  assert.deepEqual(shown, answered, 'the banner pictures drawn against those the backend answers')
}

export function bannerRequests() {
  return backend.requests.filter(({ path }) => path === '/srv/qxbanner').length
}

// ---- processes, by the pids this test started or learned from the client ----

export function untilEnded(pid, what) {
  return waitFor(`${what} to end (pid ${pid}, state ${procState(pid)})`, async () => !isRunning(pid), {
    tries: 100,
  })
}

// The client has ended (waited for as exitStatus does); its pid must not be signalled again, as it
// may be another's now.
export async function endedWith(client, within) {
  const status = await client.exitStatus(within)
  client.endedPid = client.pid
  client.pid = 0
  return status
}
