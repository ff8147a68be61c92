// The desktop the client touches, on the real executable. Whatever way a run ends while it
// accelerates (a signal, a kill, its local proxy killed from outside), the user's own desktop
// proxy settings come back exactly, no local proxy of that run is left, and the client works
// again; a start that cannot be confirmed leaves the desktop as it was; a clean quit leaves
// nothing behind; a store file nested too deeply to read is moved aside. Every case runs in a
// private home of its own (store, state, desktop settings in a key file), signed in with the
// SMS code of a backend stand-in on a port of this run's own.
import { after, before, test } from 'node:test'
import assert from 'node:assert/strict'
import { execFile, spawn } from 'node:child_process'
import {
  chmodSync,
  copyFileSync,
  existsSync,
  mkdirSync,
  readFileSync,
  readdirSync,
  rmSync,
  writeFileSync,
} from 'node:fs'
import { connect, createServer } from 'node:net'
import { join } from 'node:path'
import { promisify } from 'node:util'
import { Client, freePort, startBackend, usePrivateHome, waitFor } from './client.mjs'
import { childrenOf, executableOf, isRunning, procState } from './processes.mjs'

const run = promisify(execFile)
const PROXY = 'org.gnome.system.proxy'
const APP_FOLDER = 'com.zq.vantor'
const TEXTS = Object.freeze({
  start: '点击加速',
  stop: '点击断开',
  consentTitle: '连接请求',
  lost: '亲，加速出错，请重试^_^',
  startFailed: '加速失败，请重试或联系客服',
})

// The two ways a user commonly has the desktop proxy set before the client ever touches it.
const USER_PROXIES = {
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

let backend
let mobiles = 0

before(async () => {
  backend = await startBackend()
})

after(async () => {
  await backend?.close().catch(() => {})
})

// ---- one case: a private home, the clients it started and the local proxies it learned of ----

class Case {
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
  async setUserProxy() {
    for (const [schema, key, value] of this.userProxy.keys)
      await run('gsettings', ['set', schema, key, value])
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

  // Presses the switch (confirming the consent the first time) and waits for acceleration;
  // the local proxy the page spawned, which is checked to be the client's running radazaz.
  async accelerate(client, { consent = false } = {}) {
    const before = this.stored().spProc?.pid
    await client.click('.speed-box_btn')
    if (consent) {
      await client.untilText('.my-confirm-title', TEXTS.consentTitle)
      await client.confirmDialog()
    }
    await client.untilText('.btn-switch_top', TEXTS.stop)
    await client.untilText('.conn-info', `代理地址：127.0.0.1:${this.port}`)
    const pid = await waitFor('the local proxy to be stored as spProc', async () => {
      const stored = this.stored().spProc?.pid
      return stored !== before && stored
    })
    this.localProxies.push(pid)
    assert.equal(executableOf(pid), 'radazaz', `the executable of the stored spProc ${pid}`)
    assert.ok(
      childrenOf(client.pid).includes(pid),
      `spProc ${pid} among the client's children ${childrenOf(client.pid)}`,
    )
    const now = await this.desktopProxy()
    for (const line of [
      `${PROXY} mode 'manual'`,
      `${PROXY}.http host '127.0.0.1'`,
      `${PROXY}.http port ${this.port}`,
      `${PROXY}.https host '127.0.0.1'`,
      `${PROXY}.https port ${this.port}`,
    ]) {
      assert.ok(
        now.includes(line),
        `"${line}" in the desktop proxy while accelerating: ${JSON.stringify(now)}`,
      )
    }
    assert.equal(
      existsSync(this.recordFile),
      true,
      `a record of the user's proxy (${this.recordFile}) while accelerating`,
    )
    return pid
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
    for (const client of this.clients) rmSync(client.record.dir, { recursive: true, force: true })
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
function caseTest(name, userProxy, body) {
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

const textOf = (client, selector) =>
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

function bannerRequests() {
  return backend.requests.filter(({ path }) => path === '/srv/qxbanner').length
}

// ---- processes, by the pids this test started or learned from the client ----

function untilEnded(pid, what) {
  return waitFor(`${what} to end (pid ${pid}, state ${procState(pid)})`, async () => !isRunning(pid), {
    tries: 100,
  })
}

// The client has ended; its pid must not be signalled again, as it may be another's now.
async function endedWith(client) {
  const status = await client.exitStatus()
  client.endedPid = client.pid
  client.pid = 0
  return status
}

// ---- ends while accelerating ----

// A signal that the client ends on with `status`, then a new start. A page that does not quit
// stands for a quit hook that hangs; the client then tidies up itself. A signal to the group
// (a terminal's Ctrl-C, a session's SIGTERM) ends the web processes at once, so the page cannot
// quit and the client tidies up itself.
function endOnSignal(signal, status, { pageStuck = false, group = false } = {}) {
  return async (c, client) => {
    if (pageStuck) {
      await client.execute(`window.onExit = () => {
        window.__quitAsked = true;
        return new Promise(() => {});
      };`)
    }
    process.kill(group ? -client.pid : client.pid, signal)
    if (pageStuck) await client.until('the page to be asked to quit', 'return window.__quitAsked === true;')
    assert.equal(await endedWith(client), status, `the exit status of the client after ${signal}`)
    await c.assertUserProxy(`once the client has ended on ${signal}`)
    c.assertNoRecord(`once the client has ended on ${signal}`)
    await c.assertNoLocalProxyLeft(`once the client has ended on ${signal}`)
    return c.launch()
  }
}

async function killClient(c, client, pid) {
  process.kill(client.pid, 'SIGKILL')
  await endedWith(client)
  const next = await c.launch()
  // the start puts the desktop back and ends what the killed run left running
  await c.assertUserProxy('after the start that follows the kill')
  c.assertNoRecord('after the start that follows the kill')
  await c.assertNoLocalProxyLeft('after the start that follows the kill')
  const stderr = next.output('stderr')
  assert.ok(
    stderr.includes(`ended process ${pid}, which an earlier run left behind`),
    `the new start's report of ending the left-behind local proxy ${pid}; its stderr: ${JSON.stringify(stderr)}`,
  )
  return next
}

async function killLocalProxy(c, client, pid) {
  assert.ok(childrenOf(client.pid).includes(pid), `the local proxy ${pid} is the client's child`)
  process.kill(pid, 'SIGKILL')
  await client.untilText('.my-confirm-content', TEXTS.lost)
  assert.equal(
    await textOf(client, '.btn-switch_top'),
    TEXTS.start,
    'the switch once the local proxy was killed',
  )
  assert.equal(await textOf(client, '.conn-info'), '', 'the status line once the local proxy was killed')
  await c.assertUserProxy('once the local proxy was killed')
  c.assertNoRecord('once the local proxy was killed')
  await c.assertNoLocalProxyLeft('once it was killed')
  assert.equal(client.alive(), true, 'the client runs on after its local proxy was killed')
  // the page loads its banners anew when it shows again
  await client.untilGone('.my-confirm')
  backend.requests = []
  await client.click('.nav a:nth-child(3)')
  await client.untilRoute('#/my')
  await client.click('.nav a:nth-child(2)')
  await client.untilRoute('#/speed')
  await waitFor('the banners to be asked for again', async () => bannerRequests() > 0)
  return client
}

// Each end, from the case, the accelerating client and its local proxy's pid to the client that
// is to work again.
const ENDS = {
  'SIGINT to the client': endOnSignal('SIGINT', 0),
  'SIGTERM to the client': endOnSignal('SIGTERM', 0),
  'SIGHUP to the client': endOnSignal('SIGHUP', 0),
  'SIGTERM to a client whose page does not quit': endOnSignal('SIGTERM', 128 + 15, { pageStuck: true }),
  "SIGINT to the client's process group": endOnSignal('SIGINT', 128 + 2, { group: true }),
  "SIGTERM to the client's process group": endOnSignal('SIGTERM', 128 + 15, { group: true }),
  "SIGHUP to the client's process group": endOnSignal('SIGHUP', 128 + 1, { group: true }),
  'SIGKILL of the client, then a new start': killClient,
  "SIGKILL of the client's radazaz": killLocalProxy,
}

// Each end with each of the user's settings.
const ABNORMAL_ENDS = Object.keys(ENDS).flatMap((end) =>
  Object.values(USER_PROXIES).map((userProxy) => ({ end, userProxy })),
)

for (const { end, userProxy } of ABNORMAL_ENDS) {
  const name = `${end} while accelerating, from ${userProxy.name}: the user's proxy is back and the client works again`
  caseTest(name, userProxy, async (c) => {
    await c.setUserProxy()
    const client = await c.launch()
    await c.signIn(client)
    const pid = await c.accelerate(client, { consent: true })
    const again = await ENDS[end](c, client, pid)
    await c.assertWorksAgain(again)
    await c.assertNoLocalProxyLeft('at the end')
  })
}

// ---- a start that cannot be confirmed ----

// A user's own program that keeps a process named radazaz running: its supervisor starts it
// again whenever it ends, as a service manager would. The start must fail on its own child,
// whatever other radazaz runs, and must leave this one alone. It is a copy of sleep: it listens
// nowhere.
class ForeignRadazaz {
  constructor(folder) {
    this.path = join(folder, 'radazaz')
    copyFileSync('/bin/sleep', this.path)
    chmodSync(this.path, 0o755)
    this.ends = 0
    this.stopping = false
    this.#start()
  }

  #start() {
    const child = spawn(this.path, ['600'], { stdio: 'ignore' })
    this.child = child
    child.on('exit', () => {
      if (this.stopping) return
      this.ends += 1
      this.#start()
    })
  }

  stop() {
    this.stopping = true
    this.child.kill('SIGKILL')
  }
}

caseTest(
  "a start while another program holds the port and a radazaz of the user's runs fails and leaves the desktop alone",
  USER_PROXIES.company,
  async (c) => {
    await c.setUserProxy()
    // the other program on the port: it greets whoever connects
    const holder = createServer((socket) => socket.end('held\n'))
    await new Promise((resolve) => holder.listen(0, '127.0.0.1', resolve))
    const foreign = new ForeignRadazaz(c.home)
    try {
      const client = await c.launch()
      await c.signIn(client, holder.address().port)
      await client.click('.speed-box_btn')
      await client.untilText('.my-confirm-title', TEXTS.consentTitle)
      await client.confirmDialog()
      const outcome = await client.until(
        'the start to succeed or fail',
        `
      const alert = document.querySelector('.my-confirm-content')?.textContent ?? '';
      if (alert.includes(arguments[0])) return 'failed';
      return document.querySelector('.btn-switch_top')?.textContent.includes(arguments[1]) && 'accelerating';`,
        TEXTS.startFailed,
        TEXTS.stop,
      )
      assert.equal(outcome, 'failed', `the page's answer to a start whose local proxy could not listen`)
      assert.equal(await textOf(client, '.btn-switch_top'), TEXTS.start, 'the switch after the failed start')
      assert.equal(await textOf(client, '.conn-info'), '', 'the status line after the failed start')
      await c.assertUserProxy('after the failed start')
      c.assertNoRecord('after the failed start')
      const ownProxies = childrenOf(client.pid).filter(
        (pid) => isRunning(pid) && executableOf(pid) === 'radazaz',
      )
      assert.deepEqual(ownProxies, [], 'radazaz children of the client after the failed start')

      // what belongs to the user runs on: the port's holder, and the user's own radazaz, which the
      // test build's tools, seeing only the programs of their own folder, never reach
      const greeting = await new Promise((resolve, reject) => {
        const socket = connect(holder.address().port, '127.0.0.1')
        let text = ''
        socket
          .on('data', (chunk) => (text += chunk))
          .on('end', () => resolve(text))
          .on('error', reject)
      })
      assert.equal(greeting, 'held\n', 'what answers on the port after the failed start')
      assert.equal(foreign.ends, 0, `how often the user's radazaz was ended`)
      assert.equal(
        isRunning(foreign.child.pid),
        true,
        `the user's radazaz ${foreign.child.pid} runs after the failed start`,
      )
    } finally {
      foreign.stop()
      holder.close()
    }
  },
)

// ---- the display going away ----

// An X server of the case's own, which the clients started from here on show on; a logout ends
// it while the clients still run.
class PrivateDisplay {
  static async start() {
    const server = spawn('Xvfb', ['-displayfd', '1', '-screen', '0', '1280x1024x24', '-nolisten', 'tcp'], {
      stdio: ['ignore', 'pipe', 'ignore'],
    })
    const number = await new Promise((resolve, reject) => {
      let text = ''
      server.stdout.on('data', (chunk) => {
        text += chunk
        if (text.includes('\n')) resolve(text.trim())
      })
      server.on('exit', () => reject(new Error('Xvfb ended before it was ready')))
    })
    const display = new PrivateDisplay(server)
    display.outer = process.env.DISPLAY
    process.env.DISPLAY = `:${number}`
    return display
  }

  constructor(server) {
    this.server = server
  }

  end() {
    if (this.server.exitCode === null) this.server.kill('SIGTERM')
  }

  restore() {
    this.end()
    process.env.DISPLAY = this.outer
  }
}

caseTest(
  "the display ending while accelerating: the client puts the user's proxy back and ends its local proxy",
  USER_PROXIES.company,
  async (c) => {
    await c.setUserProxy()
    const display = await PrivateDisplay.start()
    try {
      const client = await c.launch()
      await c.signIn(client)
      await c.accelerate(client, { consent: true })
      display.end()
      assert.equal(await endedWith(client), 1, 'the exit status of the client once its display has gone')
      await c.assertUserProxy('once the display has gone')
      c.assertNoRecord('once the display has gone')
      await c.assertNoLocalProxyLeft('once the display has gone')
    } finally {
      display.restore()
    }
  },
)

// ---- a clean quit ----

caseTest(
  `"退出" after a start and a stop leaves the user's proxy and no record; the next start changes nothing`,
  USER_PROXIES.automatic,
  async (c) => {
    await c.setUserProxy()
    const client = await c.launch()
    await c.signIn(client)
    const pid = await c.accelerate(client, { consent: true })
    await c.stopAcceleration(client, pid)
    await client.trayCall('/MenuBar', 'com.canonical.dbusmenu.Event', '3', 'clicked', '<0>', '0')
    assert.equal(await endedWith(client), 0, 'the exit status after "退出"')
    await c.assertUserProxy('after "退出"')
    c.assertNoRecord('after "退出"')
    await c.assertNoLocalProxyLeft('after "退出"')

    const again = await c.launch()
    await c.assertUserProxy('after the start that follows "退出"')
    assert.doesNotMatch(
      again.output('stderr'),
      /earlier run left behind/,
      'the stderr of the start that follows "退出"',
    )
  },
)

// ---- a store file nested too deeply ----

caseTest(
  'a store file nested deeper than the reader allows is moved aside and the client starts empty',
  undefined,
  async (c) => {
    const broken = `{"x":${'['.repeat(100_000)}${']'.repeat(100_000)}}`
    mkdirSync(c.storeFolder, { recursive: true })
    writeFileSync(c.storeFile, broken)
    const client = await c.launch()
    assert.equal((await client.windowInfo()).viewable, true, 'the window is shown')
    const kept = readdirSync(c.storeFolder).filter((name) => name.startsWith('.settings.dat.broken-'))
    assert.equal(kept.length, 1, `files kept beside the store: ${JSON.stringify(readdirSync(c.storeFolder))}`)
    assert.equal(
      readFileSync(join(c.storeFolder, kept[0]), 'utf8') === broken,
      true,
      `${kept[0]} holds the broken store as it was`,
    )
    // the store opened empty: this start registered the device anew
    const local = await waitFor('the registration to be stored', async () => c.stored().cid && c.stored())
    assert.deepEqual(Object.keys(local), ['cid', 'saveType', 'versionCode'], "the new store's local_prefs")
  },
)
