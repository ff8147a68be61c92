// Whose the desktop's state is, on the real executable: what a copy of the client leaves in its
// state folder (its local proxy, the record of the user's proxy) belongs to that copy, so a
// further copy's start leaves a running copy's acceleration alone and repairs only what a copy
// that has ended left; and a proxy that the user set by hand after the client's own stays.
import assert from 'node:assert/strict'
import { mkdirSync } from 'node:fs'
import { join } from 'node:path'
import {
  PROXY,
  TEXTS,
  USER_PROXIES,
  caseTest,
  endedWith,
  textOf,
  untilEnded,
  useStandInBackend,
} from './desktop_case.mjs'
import { isRunning } from './processes.mjs'

useStandInBackend()

// What a user sets by hand once the client has set its own: another company proxy.
const NEW_USER_PROXY = [
  [PROXY, 'mode', 'manual'],
  [`${PROXY}.http`, 'host', 'proxy.new.example'],
  [`${PROXY}.http`, 'port', '8080'],
  [`${PROXY}.https`, 'host', 'proxy.new.example'],
  [`${PROXY}.https`, 'port', '8080'],
  [PROXY, 'ignore-hosts', "['localhost', '127.0.0.0/8']"],
]

// A copy started with a runtime folder of its own cannot hand over to the running one, as
// happens when two sessions of one user differ there.
async function launchApart(c) {
  const shared = process.env.XDG_RUNTIME_DIR
  process.env.XDG_RUNTIME_DIR = join(c.home, 'runtime')
  mkdirSync(process.env.XDG_RUNTIME_DIR, { mode: 0o700 })
  try {
    return await c.launch()
  } finally {
    process.env.XDG_RUNTIME_DIR = shared
  }
}

async function assertAccelerating(c, client, pid, when) {
  assert.equal(isRunning(pid), true, `the first copy's local proxy ${pid} runs ${when}`)
  await c.assertClientProxy(when)
  assert.equal(await textOf(client, '.btn-switch_top'), TEXTS.stop, `the first copy's switch ${when}`)
  assert.equal(
    await textOf(client, '.conn-info'),
    `代理地址：127.0.0.1:${c.port}`,
    `the first copy's status line ${when}`,
  )
}

caseTest(
  'a further copy beside an accelerating one leaves its acceleration alone; once that copy has crashed, the next start repairs what it left',
  USER_PROXIES.company,
  async (c) => {
    const { client: first, pid } = await c.startAccelerating()

    const further = await launchApart(c)
    await assertAccelerating(c, first, pid, 'once a further copy has started')
    assert.doesNotMatch(further.output('stderr'), /earlier run left behind/, "the further copy's stderr")

    // the first copy's own list of its children outlived the further copy's start
    process.kill(first.pid, 'SIGKILL')
    await endedWith(first)
    const next = await c.launch()
    await c.assertUserProxy('after the start that follows the crash of the first copy')
    c.assertNoRecord('after the start that follows the crash of the first copy')
    await untilEnded(pid, "the first copy's local proxy")
    assert.match(next.output('stderr'), new RegExp(`ended process ${pid}, which an earlier run left behind`))
    assert.equal(further.alive(), true, 'the further copy runs on')
  },
)

caseTest(
  'a proxy the user set by hand after a crash while accelerating stays at the next start',
  USER_PROXIES.company,
  async (c) => {
    const { client, pid } = await c.startAccelerating()
    process.kill(client.pid, 'SIGKILL')
    await endedWith(client)
    await c.changeUserProxy(NEW_USER_PROXY)

    const next = await c.launch()
    await c.assertUserProxy('after the start that follows the crash')
    c.assertNoRecord('after the start that follows the crash')
    assert.equal(c.recordsAside().length, 1, 'the old record, kept aside')
    assert.match(next.output('stderr'), /have been changed since the client set its own/)
    // the desktop no longer points at the crashed run's local proxy, so it is ended
    await untilEnded(pid, "the crashed run's local proxy")
  },
)

caseTest(
  'a proxy the user set by hand while accelerating stays when the switch stops acceleration',
  USER_PROXIES.automatic,
  async (c) => {
    const { client, pid } = await c.startAccelerating()
    await c.changeUserProxy(NEW_USER_PROXY)
    await client.click('.speed-box_btn')
    await client.untilText('.btn-switch_top', TEXTS.start)
    await c.assertUserProxy('after the switch stopped acceleration')
    c.assertNoRecord('after the switch stopped acceleration')
    await untilEnded(pid, 'the local proxy the switch stopped')
  },
)

caseTest(
  'a host the user adds to the bypass list while accelerating stays, and the switch still turns the local proxy off',
  USER_PROXIES.automatic,
  async (c) => {
    const { client, pid } = await c.startAccelerating()
    const users = c.userSettings
    const bypassLine = `${PROXY} ignore-hosts `
    const clients = (await c.desktopProxy()).find((line) => line.startsWith(bypassLine))
    const edited = clients.slice(bypassLine.length).replace(/]$/, ", 'nas.home.example']")
    await c.changeUserProxy([[PROXY, 'ignore-hosts', edited]])

    await client.click('.speed-box_btn')
    await client.untilText('.btn-switch_top', TEXTS.start)
    // what the user had, with the bypass list as the user left it
    c.userSettings = [
      ...users.filter((line) => !line.includes('ignore-hosts')),
      `${bypassLine}${edited}`,
      `set in system/proxy: ignore-hosts=${edited}`,
    ].sort()
    await c.assertUserProxy('after the switch stopped acceleration')
    await untilEnded(pid, 'the local proxy the switch stopped')
  },
)
