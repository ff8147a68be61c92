// The acceleration switch of the real client against the backend stand-in, in a private home:
// time from the press to the status line less the start's fixed 2000 ms wait, beside the same
// outside work done directly (sysproxy, tasklist, radazaz up and listening, sysproxy again);
// and the proportional set size of the client with its web processes after start and after
// ten start/stop cycles.
//   ./dev bench
import { execFile, spawn } from 'node:child_process'
import { rmSync } from 'node:fs'
import { dirname, join } from 'node:path'
import { createInterface } from 'node:readline'
import { promisify } from 'node:util'
import { setTimeout as sleep } from 'node:timers/promises'
import { CLIENT, Client, freePort, startBackend } from '../tests/e2e/client.mjs'
import { signInMember, useBenchHome } from './client_setup.mjs'
import { median, pssKiB } from './processes.mjs'

const run = promisify(execFile)
const CYCLES = 10
const START_WAIT_MS = 2000
const SETTLE_MS = 3000
// what the page passes to sysproxy, from the build's settings
const BYPASS = `"${process.env.PROXY_BYPASS_LIST}"`
const CLEAR_PROXY = JSON.parse(process.env.CLEAR_PROXY_ARGS)

const home = useBenchHome()
const companion = (name) => join(dirname(CLIENT), name)

// The work a start asks of the outside, done directly: clear the proxy, list, start radazaz and
// wait until it listens, list again, set the proxy; then undo it.
async function directStart() {
  const port = await freePort()
  const began = performance.now()
  await run(companion('sysproxy'), CLEAR_PROXY)
  await run(companion('tasklist'), ['/FO', 'LIST', '/FI', 'ImageName eq radazaz.exe'])
  const radazaz = spawn(
    companion('radazaz'),
    ['-d', '0', '-b', '127.0.0.1', '-l', String(port), '--acl-conf', '.\\acl.conf'],
    { cwd: dirname(CLIENT), stdio: ['ignore', 'pipe', 'ignore'] },
  )
  await new Promise((resolve) => createInterface({ input: radazaz.stdout }).once('line', resolve))
  await run(companion('tasklist'), ['/FO', 'LIST', '/FI', 'ImageName eq radazaz.exe'])
  await run(companion('sysproxy'), ['set', '2', `127.0.0.1:${port}`, BYPASS])
  const took = performance.now() - began
  radazaz.kill()
  await run(companion('sysproxy'), CLEAR_PROXY)
  return took
}

// on a port of its own, which the test build's client is pointed at
const backend = await startBackend()
const client = await Client.launch()
try {
  const until = (script) =>
    client.executeAsync(`const done = arguments[0];
    const check = () => (${script}) ? done(performance.now()) : setTimeout(check, 5);
    check();`)
  await until(`location.hash === '#/speed'`)
  await sleep(SETTLE_MS)
  const afterStart = pssKiB(client.pid)

  await signInMember(client, backend, '13800003333')

  const starts = []
  for (let cycle = 0; cycle < CYCLES; cycle++) {
    const pressed = await client.execute(
      `document.querySelector('.speed-box_btn').click(); return performance.now();`,
    )
    const shown = await until(`document.querySelector('.conn-info').textContent !== ''`)
    starts.push(shown - pressed - START_WAIT_MS)
    await client.execute(`document.querySelector('.speed-box_btn').click();`)
    await until(
      `document.querySelector('.conn-info').textContent === '' && !document.querySelector('.my-confirm')`,
    )
  }
  await sleep(SETTLE_MS)
  const afterCycles = pssKiB(client.pid)

  const direct = []
  for (let i = 0; i < CYCLES; i++) direct.push(await directStart())

  const ms = (value) => `${value.toFixed(0)} ms`
  const mib = (kib) => `${(kib / 1024).toFixed(1)} MiB`
  console.log(`cycles: ${CYCLES} (medians)`)
  console.log(
    `switch press to status line, less the ${START_WAIT_MS} ms wait: ${ms(median(starts))}; ` +
      `the same outside work done directly ${ms(median(direct))}; ratio ${(median(starts) / median(direct)).toFixed(2)}`,
  )
  console.log(
    `proportional set size with web processes: after start ${mib(afterStart)}, after ${CYCLES} start/stop ` +
      `cycles ${mib(afterCycles)}; ratio ${(afterCycles / afterStart).toFixed(2)}`,
  )
} finally {
  await client.close()
  await backend.close()
  await run(companion('taskkill'), ['/f', '/im', 'radazaz.exe']).catch(() => {})
  rmSync(home, { recursive: true, force: true, maxRetries: 5 })
}
