// How a run starts and ends on the real executable, beyond the signals and kills: a start that
// cannot be confirmed or whose desktop proxy cannot be set leaves the desktop as it was; a quit
// while a start is under way leaves nothing of it; the page's process or the display going away
// while accelerating puts the user's proxy back; a clean quit leaves nothing behind.
import assert from 'node:assert/strict'
import { spawn } from 'node:child_process'
import { chmodSync, copyFileSync, mkdirSync } from 'node:fs'
import { connect, createServer } from 'node:net'
import { join } from 'node:path'
import { waitFor } from './client.mjs'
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
import { childrenOf, executableOf, isRunning } from './processes.mjs'

useStandInBackend()

// The process that runs the client's page.
function pageProcessOf(client) {
  return childrenOf(client.pid).find((child) => executableOf(child) === 'WebKitWebProcess')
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
      const { client } = await c.startAccelerating()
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
      await client.quitFromTray()
      assert.equal(await endedWith(client), 0, 'the exit status after "退出"')
      await c.assertUserProxy('after "退出"')
      c.assertNoRecord('after "退出"')
      await c.assertNoLocalProxyLeft('after "退出"')
    },
  )
}

// ---- a quit the page cannot carry out ----

// Ways the page cannot quit: its process hangs (stopped, as a busy page is to the client), or its
// quit hook fails after a moment. Each holds the page so; what it returns lets the page go.
const PAGES_THAT_CANNOT_QUIT = {
  "the page's process hangs": async (client) => {
    const page = pageProcessOf(client)
    process.kill(page, 'SIGSTOP')
    // a stopped process ends on SIGKILL; it may have gone already
    return () => {
      try {
        process.kill(page, 'SIGKILL')
      } catch {}
    }
  },
  "the page's quit hook fails after a moment": async (client) => {
    await client.execute(`window.onExit = () =>
      new Promise((resolve, reject) => setTimeout(() => reject(new Error('the quit failed')), 300));`)
    return () => {}
  },
}

// "退出" then gets the patience that a signal gets: the client puts the user's proxy back, ends
// its local proxy and ends as a quit does, leaving no list of children for the next start.
for (const [page, holdPage] of Object.entries(PAGES_THAT_CANNOT_QUIT)) {
  caseTest(
    `"退出" while ${page} ends the client with the user's proxy back`,
    USER_PROXIES.company,
    async (c) => {
      const { client } = await c.startAccelerating()
      const letPageGo = await holdPage(client)
      try {
        await client.quitFromTray()
        assert.equal(await endedWith(client, { seconds: 7 }), 0, 'the exit status after "退出"')
        assert.ok(client.output().includes('quit click\n'), `the client's stdout: ${client.output()}`)
        await c.assertUserProxy('after "退出"')
        c.assertNoRecord('after "退出"')
        await c.assertNoLocalProxyLeft('after "退出"')
        assert.deepEqual(c.childLists(), [], 'the lists of children in the state folder after "退出"')
      } finally {
        letPageGo()
      }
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
      await c.pressSwitch(client)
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
    await c.pressSwitch(client)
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
    await c.pressSwitch(client)
    const spawned = await waitFor('the start to spawn its local proxy', async () =>
      childrenOf(client.pid).find((pid) => executableOf(pid) === 'radazaz'),
    )
    await client.quitFromTray()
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
    const display = await PrivateDisplay.start()
    try {
      const { client } = await c.startAccelerating()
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
    const { client, pid } = await c.startAccelerating()
    await c.stopAcceleration(client, pid)
    await client.quitFromTray()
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
