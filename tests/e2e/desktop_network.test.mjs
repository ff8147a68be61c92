// The desktop the client touches, on the real executable. Whatever way a run ends while it
// accelerates (a signal to the client or to its whole process group, a kill, its local proxy
// killed from outside), the user's own desktop proxy settings come back exactly, no local proxy
// of that run is left, and the client works again.
import assert from 'node:assert/strict'
import { waitFor } from './client.mjs'
import {
  TEXTS,
  USER_PROXIES,
  backend,
  bannerRequests,
  caseTest,
  endedWith,
  textOf,
  useStandInBackend,
} from './desktop_case.mjs'
import { childrenOf } from './processes.mjs'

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

// Each end, from the case, the accelerating client and its local proxy's pid to the client that
// is to work again.
const ENDS = {
  'SIGINT to the client': endOnSignal('SIGINT', 0),
  'SIGTERM to the client': endOnSignal('SIGTERM', 0),
  'SIGHUP to the client': endOnSignal('SIGHUP', 0),
  'SIGTERM to a client whose page does not quit': endOnSignal('SIGTERM', 128 + 15, { pageStuck: true }),
  'SIGKILL of the client, then a new start': killClient,
  "SIGKILL of the client's radazaz": killLocalProxy,
}
// A signal to the whole group takes the client's own tidy-up, as a page that does not quit
// does, so one of the user's settings shows it.
const GROUP_ENDS = {
  "SIGINT to the client's process group": endOnSignal('SIGINT', 128 + 2, { group: true }),
  "SIGTERM to the client's process group": endOnSignal('SIGTERM', 128 + 15, { group: true }),
  "SIGHUP to the client's process group": endOnSignal('SIGHUP', 128 + 1, { group: true }),
}

// Each end with each of the user's settings.
const ABNORMAL_ENDS = [
  ...Object.entries(ENDS).flatMap(([end, run]) =>
    Object.values(USER_PROXIES).map((userProxy) => ({ end, run, userProxy })),
  ),
  ...Object.entries(GROUP_ENDS).map(([end, run]) => ({ end, run, userProxy: USER_PROXIES.company })),
]

for (const { end, run, userProxy } of ABNORMAL_ENDS) {
  const name = `${end} while accelerating, from ${userProxy.name}: the user's proxy is back and the client works again`
  caseTest(name, userProxy, async (c) => {
    const { client, pid } = await c.startAccelerating()
    const again = await run(c, client, pid)
    await c.assertWorksAgain(again)
    await c.assertNoLocalProxyLeft('at the end')
  })
}
