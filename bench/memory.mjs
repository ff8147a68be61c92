// The client's memory against the web engine's floor, in one run: the proportional set size of
// all processes of the client and of a bare WebKitGTK view of a trivial page (bare_view), both
// the same time after exec; and of the client again after the first and the last of ten cycles
// through all its pages, with a signed-in member, against the backend stand-in on the build's
// API address.
// Each figure is also broken down by process, to show where a difference lies. MiniBrowser
// is measured beside them as a second, heavier floor.
//   ./dev bench
import { spawn } from 'node:child_process'
import { createServer } from 'node:http'
import { rmSync } from 'node:fs'
import { setTimeout as sleep } from 'node:timers/promises'
import { Backend } from '../services/backend/backend.mjs'
import { CLIENT_RELEASE, Client } from '../tests/e2e/client.mjs'
import { signInMember, useBenchHome } from './client_setup.mjs'
import { killWithDescendants, median, pssByProgramKiB, startedAt } from './processes.mjs'

const RUNS = 3
const CYCLES = 10
const AFTER_START_MS = 6000 // from exec
const IDLE_MS = 3000 // after the last page of a cycle, before a measurement
const DWELL_MS = 500 // on each page, for its calls to be answered and the page drawn
const BARE_VIEW = process.env.BARE_VIEW
const MINIBROWSER = '/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser'
// The login page forgets the member in the page's state and the start page ("/") copies the
// stored one back before it hands over to "/speed", so the pages that need a member follow it.
const CYCLE = ['/login', '/', '/vip', '/speed', '/my', '/logOff', '/portUpdate']
const landsOn = (path) => (path === '/' ? '/speed' : path)

const trivialPage = createServer((_, response) => {
  response.setHeader('content-type', 'text/html')
  response.end('<!doctype html><meta charset="utf-8"><title>floor</title><p>floor</p>')
})
await new Promise((resolve) => trivialPage.listen(0, '127.0.0.1', resolve))
const trivialAddress = `http://127.0.0.1:${trivialPage.address().port}/`
const backend = new Backend({ salt: process.env.SIGNING_SALT })
const api = new URL(process.env.API_BASE_URL)
await backend.listen(api.hostname, Number(api.port))

const untilAfterStart = (pid) => sleep(Math.max(0, startedAt(pid) + AFTER_START_MS - Date.now()))

// Runs `body` in a new private home, which is removed afterwards.
async function inPrivateHome(body) {
  const home = useBenchHome()
  try {
    return await body()
  } finally {
    rmSync(home, { recursive: true, force: true, maxRetries: 5 })
  }
}

// A program that is started and killed here: its processes' sizes after start.
function measureProgram(program, args) {
  return inPrivateHome(async () => {
    const child = spawn(program, args, { stdio: 'ignore' })
    try {
      await untilAfterStart(child.pid)
      return { afterStart: pssByProgramKiB(child.pid) }
    } finally {
      await killWithDescendants(child.pid)
    }
  })
}

// Shows `path` through the address's "#", as a link would, and stays there a moment.
async function visit(client, path) {
  await client.execute('location.hash = arguments[0];', `#${path}`)
  await client.until(
    `the page ${path}`,
    `const router = document.querySelector('#app').__vue_app__.config.globalProperties.$router;
    return router.currentRoute.value.path === arguments[0];`,
    landsOn(path),
  )
  await sleep(DWELL_MS)
}

// The test build, driven: its sizes after start, after the first cycle and after the last.
// Each drive signs in a member of its own, as a member may be signed in on few devices.
let drives = 0
function measureDrivenClient() {
  const mobileNum = `1380000${String(++drives).padStart(4, '0')}`
  return inPrivateHome(async () => {
    const client = await Client.launch()
    try {
      await client.until('the acceleration page', `return location.hash === '#/speed';`)
      const routes = await client.execute(`return document.querySelector('#app').__vue_app__
        .config.globalProperties.$router.getRoutes().filter((route) => !route.redirect).map((route) => route.path);`)
      const missing = routes.filter((path) => !CYCLE.includes(path))
      if (missing.length) throw new Error(`the cycle misses the pages ${missing.join(', ')}`)
      await untilAfterStart(client.pid)
      const figures = { afterStart: pssByProgramKiB(client.pid) }
      await signInMember(client, backend, mobileNum)
      for (let cycle = 1; cycle <= CYCLES; cycle++) {
        for (const path of CYCLE) await visit(client, path)
        if (cycle === 1 || cycle === CYCLES) {
          await sleep(IDLE_MS)
          figures[`afterCycle${cycle}`] = pssByProgramKiB(client.pid)
        }
      }
      return figures
    } finally {
      await killWithDescendants(client.pid)
      await client.close()
    }
  })
}

const SUBJECTS = {
  'bare view': () => measureProgram(BARE_VIEW, [trivialAddress]),
  MiniBrowser: () => measureProgram(MINIBROWSER, [trivialAddress]),
  client: () => measureProgram(CLIENT_RELEASE, []),
  'client, driven': measureDrivenClient,
}

// The runs interleave the subjects, so that a change in the machine's load touches them alike.
const samples = Object.fromEntries(Object.keys(SUBJECTS).map((name) => [name, []]))
try {
  for (let run = 0; run < RUNS; run++) {
    for (const [name, measure] of Object.entries(SUBJECTS)) samples[name].push(await measure())
  }
} finally {
  await backend.close()
  trivialPage.close()
}

// The median over the runs of each figure of each program, and of their total.
function medianFigures(runs) {
  const programs = [...new Set(runs.flatMap((run) => Object.keys(run)))]
  const figures = {}
  for (const program of ['all', ...programs]) {
    figures[program] = {}
    for (const part of ['pss', 'anon', 'file']) {
      figures[program][part] = median(
        runs.map((run) =>
          program === 'all'
            ? Object.values(run).reduce((sum, parts) => sum + parts[part], 0)
            : (run[program]?.[part] ?? 0),
        ),
      )
    }
  }
  return figures
}

const rows = []
for (const [name, runs] of Object.entries(samples)) {
  for (const moment of Object.keys(runs[0]))
    rows.push({ name, moment, figures: medianFigures(runs.map((run) => run[moment])) })
}
const mib = (kib) => (kib / 1024).toFixed(1)
const programs = [...new Set(rows.flatMap((row) => Object.keys(row.figures)))]
console.log(
  `runs: ${RUNS} (medians); proportional set size in MiB, each as total (anonymous + file-backed; the rest is shared memory); ` +
    `"afterStart" is ${AFTER_START_MS} ms after exec; a cycle shows ${CYCLE.join(' ')}`,
)
for (const { name, moment, figures } of rows) {
  const columns = programs
    .filter((program) => figures[program])
    .map((program) => {
      const { pss, anon, file } = figures[program]
      return `${program} ${mib(pss)} (${mib(anon)} + ${mib(file)})`
    })
  console.log(`${`${name}, ${moment}`.padEnd(32)} ${columns.join('; ')}`)
}
const total = (name, moment, part = 'pss') =>
  rows.find((row) => row.name === name && row.moment === moment).figures.all[part]
const floor = total('bare view', 'afterStart')
const ratio = (value, base) => (value / base).toFixed(2)
console.log(`client / bare view after start: ${ratio(total('client', 'afterStart'), floor)}`)
console.log(
  `driven client / bare view after start: ${ratio(total('client, driven', 'afterStart'), floor)}; ` +
    `after ${CYCLES} cycles: ${ratio(total('client, driven', `afterCycle${CYCLES}`), floor)}`,
)
const growth = (part) =>
  ratio(total('client, driven', `afterCycle${CYCLES}`, part), total('client, driven', 'afterCycle1', part))
console.log(`driven client, cycle ${CYCLES} / cycle 1: ${growth('pss')} (anonymous part ${growth('anon')})`)
console.log(`MiniBrowser / bare view after start: ${ratio(total('MiniBrowser', 'afterStart'), floor)}`)
