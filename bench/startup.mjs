// Start-up benchmark of the real client against a plain WebKitGTK browser (MiniBrowser) in the
// same run: time from exec to the page's first script, peak resident memory of the process
// with its web-engine helpers, and the size of the stripped executable with all its assets.
//   ./dev bench
import { execFile, spawn } from 'node:child_process'
import { createServer } from 'node:http'
import { mkdtempSync, rmSync, statSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { promisify } from 'node:util'
import { setTimeout as sleep } from 'node:timers/promises'
import { CLIENT_RELEASE, Client } from '../tests/e2e/client.mjs'
import { median, peakResidentKiB, startedAt } from './processes.mjs'

const run = promisify(execFile)
const RUNS = 7
const SETTLE_MS = 2000
const MINIBROWSER = '/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser'

async function measureClient() {
  const client = await Client.launch()
  try {
    const scriptStart = await client.executeAsync(`
      const done = arguments[0];
      const check = () => {
        const mark = performance.getEntriesByName('vantori:script-start')[0];
        if (mark) done(performance.timeOrigin + mark.startTime);
        else setTimeout(check, 10);
      };
      check();`)
    const startup = scriptStart - startedAt(client.pid)
    await sleep(SETTLE_MS)
    return { startup, memory: peakResidentKiB(client.pid) }
  } finally {
    await client.close()
  }
}

// The baseline: MiniBrowser opening a page of a local server whose module script reports, back
// to that server, when it runs.
async function measureBaseline() {
  let report
  const reported = new Promise((resolve) => (report = resolve))
  const server = createServer((request, response) => {
    const url = new URL(request.url, 'http://localhost')
    if (url.pathname === '/page.js') {
      response.setHeader('content-type', 'text/javascript')
      response.end("fetch('/ran?t=' + (performance.timeOrigin + performance.now()));")
    } else if (url.pathname === '/ran') {
      response.end()
      report(Number(url.searchParams.get('t')))
    } else {
      response.setHeader('content-type', 'text/html')
      response.end(
        '<!doctype html><meta charset="utf-8"><div id="app">baseline</div>' +
          '<script type="module" src="/page.js"></script>',
      )
    }
  })
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve))
  const browser = spawn(MINIBROWSER, [`http://127.0.0.1:${server.address().port}/`], { stdio: 'ignore' })
  try {
    const scriptStart = await Promise.race([reported, sleep(30000).then(() => NaN)])
    const startup = scriptStart - startedAt(browser.pid)
    await sleep(SETTLE_MS)
    return { startup, memory: peakResidentKiB(browser.pid) }
  } finally {
    browser.kill('SIGKILL')
    server.close()
  }
}

async function sample(measure) {
  const results = []
  for (let i = 0; i < RUNS; i++) results.push(await measure())
  return {
    startup: median(results.map((r) => r.startup)),
    memory: median(results.map((r) => r.memory)),
  }
}

const client = await sample(measureClient)
const baseline = await sample(measureBaseline)
const strippedDir = mkdtempSync(join(tmpdir(), 'vantori-bench-'))
const stripped = join(strippedDir, 'client-stripped')
await run('strip', ['-o', stripped, CLIENT_RELEASE])
const size = statSync(stripped).size
rmSync(strippedDir, { recursive: true })

const ms = (value) => `${value.toFixed(0)} ms`
const mib = (kib) => `${(kib / 1024).toFixed(1)} MiB`
console.log(`runs per figure: ${RUNS} (medians)`)
console.log(
  `exec to first page script: client ${ms(client.startup)}, MiniBrowser ${ms(baseline.startup)}, ratio ${(client.startup / baseline.startup).toFixed(2)}`,
)
console.log(
  `peak resident memory with web processes: client ${mib(client.memory)}, MiniBrowser ${mib(baseline.memory)}, ratio ${(client.memory / baseline.memory).toFixed(2)}`,
)
console.log(
  `stripped executable with all assets: ${(size / 1e6).toFixed(2)} MB (${size} bytes), ratio to a 3 MB system-web-view app ${(size / 3e6).toFixed(2)}`,
)
