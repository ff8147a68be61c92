// The desktop the client touches, on the real executable. Whatever way a run ends while it
// accelerates (a signal to the client or to its whole process group, a kill, its local proxy
// killed from outside, the display going away, its page's process ending), the user's own
// desktop proxy settings come back exactly, no local proxy of that run is left, and the client
// works again; a start that cannot be confirmed leaves the desktop as it was; a clean quit
// leaves nothing behind; a store file nested too deeply to read is moved aside.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { spawn } from 'node:child_process'
import { chmodSync, copyFileSync, mkdirSync } from 'node:fs'
import { connect, createServer } from 'node:net'
import { join } from 'node:path'
import {
  TEXTS,
  USER_PROXIES,
  backend,
  bannerRequests,
  caseTest,
  endedWith,
  textOf,
  untilEnded,
  useStandInBackend,
} from './desktop_case.mjs'
import { waitFor } from './client.mjs'
import { childrenOf, executableOf, isRunning } from './processes.mjs'

useStandInBackend()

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

// The process that runs the client's page.
function pageProcessOf(client) {
  return childrenOf(client.pid).find((child) => executableOf(child) === 'WebKitWebProcess')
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

// ---- the page's process ending ----

// The page's process is killed (a crash, the memory running out) while accelerating: the
// acceleration it started goes with it and the page is loaded anew (which ends the driver's
// session, so the page is seen from outside: a new page process that asks for the banners);
// "退出" then ends the client, at once or once the page is back.
for (const when of ['at once', 'once the page is back']) {
  caseTest(
    `the page process killed while accelerating puts the user's proxy back, and "退出" ${when} ends the client`,
    USER_PROXIES.company,
    async (c) => {
      await c.setUserProxy()
      const client = await c.launch()
      await c.signIn(client)
      await c.accelerate(client, { consent: true })
      const killed = pageProcessOf(client)
      backend.requests = []
      process.kill(killed, 'SIGKILL')
      if (when !== 'at once') {
        await c.assertNoLocalProxyLeft('once the page process was killed')
        await c.assertUserProxy('once the page process was killed')
        c.assertNoRecord('once the page process was killed')
        await waitFor('a new page process', async () => pageProcessOf(client) !== killed)
        await waitFor('the new page to ask for the banners', async () => bannerRequests() > 0)
      }
      await client
        .trayCall('/MenuBar', 'com.canonical.dbusmenu.Event', '3', 'clicked', '<0>', '0')
        .catch((error) => assert.match(String(error), /NoReply/))
      assert.equal(await endedWith(client), 0, 'the exit status after "退出"')
      await c.assertUserProxy('after "退出"')
      c.assertNoRecord('after "退出"')
      await c.assertNoLocalProxyLeft('after "退出"')
    },
  )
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

// A start whose desktop proxy cannot be set: its record of the user's proxy cannot be written
// (something else holds the place of the record's temporary file).
caseTest(
  "a start whose desktop proxy cannot be set fails, ends its local proxy and leaves the user's proxy",
  USER_PROXIES.company,
  async (c) => {
    await c.setUserProxy()
    const client = await c.launch()
    await c.signIn(client)
    mkdirSync(`${c.recordFile}.saving`, { recursive: true })
    await client.click('.speed-box_btn')
    await client.untilText('.my-confirm-title', TEXTS.consentTitle)
    await client.confirmDialog()
    await client.untilText('.my-confirm-content', TEXTS.startFailed)
    assert.equal(await textOf(client, '.btn-switch_top'), TEXTS.start, 'the switch after the failed start')
    assert.equal(await textOf(client, '.conn-info'), '', 'the status line after the failed start')
    await c.assertUserProxy('after the failed start')
    c.assertNoRecord('after the failed start')
    await waitFor("no local proxy among the client's children", async () =>
      childrenOf(client.pid).every((pid) => !isRunning(pid) || executableOf(pid) !== 'radazaz'),
    )
  },
)

// ---- a quit while a start is under way ----

// "退出" while the start waits for its local proxy: the quit waits for the start, then stops
// what it started.
caseTest(
  `"退出" while a start waits for its local proxy ends the client with nothing of the start left`,
  USER_PROXIES.automatic,
  async (c) => {
    await c.setUserProxy()
    const client = await c.launch()
    await c.signIn(client)
    await client.click('.speed-box_btn')
    await client.untilText('.my-confirm-title', TEXTS.consentTitle)
    await client.confirmDialog()
    const spawned = await waitFor('the start to spawn its local proxy', async () =>
      childrenOf(client.pid).find((pid) => executableOf(pid) === 'radazaz'),
    )
    await client
      .trayCall('/MenuBar', 'com.canonical.dbusmenu.Event', '3', 'clicked', '<0>', '0')
      .catch((error) => assert.match(String(error), /NoReply/))
    assert.equal(await endedWith(client), 0, 'the exit status after "退出"')
    await untilEnded(spawned, "the start's local proxy")
    await c.assertUserProxy('after "退出"')
    c.assertNoRecord('after "退出"')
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
