// How long an accelerating client takes to end on a terminal's Ctrl-C, which reaches its whole
// process group (the web processes end at once, so the client tidies up itself), beside the
// same SIGINT to the client's pid alone (the page's own quit). Each run checks that the
// desktop proxy is the user's again afterwards.
//   ./dev bench
import { execFile } from 'node:child_process'
import { existsSync, readFileSync, rmSync } from 'node:fs'
import { dirname, join } from 'node:path'
import { promisify } from 'node:util'
import { setTimeout as sleep } from 'node:timers/promises'
import { CLIENT, Client, startBackend } from '../tests/e2e/client.mjs'
import { signInMember, useBenchHome } from './client_setup.mjs'
import { median } from './processes.mjs'

const run = promisify(execFile)
const RUNS = 5
const PROXY_MODE = ['get', 'org.gnome.system.proxy', 'mode']

let accounts = 0
// a new member each run, as the stand-in lets one account in on a few devices only
const nextMobile = () => `1380000${4000 + ++accounts}`

const home = useBenchHome()
const companion = (name) => join(dirname(CLIENT), name)

// One accelerating client ended by SIGINT to `target` ('group' or 'pid'): milliseconds from the
// signal to the client's end.
async function timeEnd(backend, target) {
  const client = await Client.launchRecorded()
  try {
    await client.untilRoute('#/speed')
    await signInMember(client, backend, nextMobile())
    await client.execute(`document.querySelector('.speed-box_btn').click();`)
    await client.until('acceleration', "return document.querySelector('.conn-info').textContent !== '';")
    const began = performance.now()
    process.kill(target === 'group' ? -client.pid : client.pid, 'SIGINT')
    while (!existsSync(client.record.status)) await sleep(2)
    const took = performance.now() - began
    client.pid = 0
    const { stdout } = await run('gsettings', PROXY_MODE)
    if (stdout.trim() !== "'none'") throw new Error(`the desktop proxy after the end: ${stdout.trim()}`)
    return took
  } finally {
    await client.close()
    rmSync(client.record.dir, { recursive: true, force: true })
  }
}

const backend = await startBackend()
try {
  const times = { group: [], pid: [] }
  for (let i = 0; i < RUNS; i++) {
    for (const target of ['pid', 'group']) times[target].push(await timeEnd(backend, target))
  }
  const ms = (value) => `${value.toFixed(0)} ms`
  console.log(`runs: ${RUNS} each (medians)`)
  console.log(
    `SIGINT to the process group to the client's end: ${ms(median(times.group))}; ` +
      `to the client's pid alone ${ms(median(times.pid))}; ratio ${(median(times.group) / median(times.pid)).toFixed(2)}`,
  )
} finally {
  await backend.close()
  await run(companion('taskkill'), ['/f', '/im', 'radazaz.exe']).catch(() => {})
  rmSync(home, { recursive: true, force: true, maxRetries: 5 })
}
