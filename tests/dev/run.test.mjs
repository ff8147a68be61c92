// ./dev run against a checkout of the test's own (checkout.mjs): its stand-ins listen before the
// client starts, or the run stops with one line on the taken port; a signal to the run reaches the
// client once, before its display goes; and nothing of the run is left, running or on disk.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import dgram from 'node:dgram'
import { existsSync, readdirSync } from 'node:fs'
import { createServer } from 'node:net'
import { setTimeout as sleep } from 'node:timers/promises'
import { checkout } from './checkout.mjs'

const RUN_LIMIT_MS = 120_000

async function freePort() {
  const server = createServer()
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve))
  const { port } = server.address()
  await new Promise((resolve) => server.close(resolve))
  return port
}

// Holds a port on 127.0.0.1 as another program would: TCP or UDP. Gives the port and `release`.
async function holdPort(kind) {
  if (kind === 'tcp') {
    const server = createServer()
    await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve))
    return { port: server.address().port, release: () => server.close() }
  }
  const socket = dgram.createSocket('udp4')
  await new Promise((resolve) => socket.bind(0, '127.0.0.1', resolve))
  return { port: socket.address().port, release: () => socket.close() }
}

// The settings of a build whose every stand-in is local, on ports that nothing holds but `taken`.
async function localSettings(taken = {}) {
  const port = async (setting) => taken[setting] ?? (await freePort())
  return {
    VANTORI_API_BASE_URL: `http://127.0.0.1:${await port('VANTORI_API_BASE_URL')}`,
    VANTORI_SIGNING_SALT: 'salt',
    VANTORI_TIMESTAMP_URL: `http://127.0.0.1:${await port('VANTORI_TIMESTAMP_URL')}`,
    VANTORI_IPV6_ECHO_URLS: `http://[::1]:${await port('VANTORI_IPV6_ECHO_URLS')}/`,
    VANTORI_UDP_RELAY_ADDRESS: `127.0.0.1:${await port('VANTORI_UDP_RELAY_ADDRESS')}`,
    VANTORI_UDP_MARKER: '5654',
  }
}

async function within(what, promise) {
  const limit = sleep(RUN_LIMIT_MS).then(() => {
    throw new Error(`timed out waiting for ${what}`)
  })
  return Promise.race([promise, limit])
}

async function until(what, check) {
  for (let tries = 0; tries < RUN_LIMIT_MS / 100; tries++) {
    if (check()) return
    await sleep(100)
  }
  throw new Error(`timed out waiting for ${what}`)
}

// The HTTP stand-in started before the timestamp's, and the UDP relay's after all the others.
const TAKEN_PORTS = [
  { setting: 'VANTORI_TIMESTAMP_URL', kind: 'tcp' },
  { setting: 'VANTORI_UDP_RELAY_ADDRESS', kind: 'udp' },
]

for (const { setting, kind } of TAKEN_PORTS) {
  test(`a taken ${kind.toUpperCase()} port of ${setting} stops the run with one line, and no client starts`, async (t) => {
    const held = await holdPort(kind)
    t.after(held.release)
    const run = checkout({ settings: await localSettings({ [setting]: held.port }) })
    t.after(() => run.close())

    const { status, stderr } = await within('./dev run to stop', run.start('run').ended)

    assert.notEqual(status, 0, `the exit status; it said:\n${stderr}`)
    const lines = stderr.split('\n').filter((line) => line.includes(String(held.port)))
    assert.equal(lines.length, 1, `one line on the port; it said:\n${stderr}`)
    assert.match(lines[0], new RegExp(`^Port ${held.port} on 127\\.0\\.0\\.1, .* is taken .*${setting}`))
    assert.doesNotMatch(stderr, /EADDRINUSE/, "the stand-in's own report stays out")
    assert.deepEqual(run.clientLog(), [], 'the client never started')
    assert.deepEqual(run.leftRunning(), [], 'the stand-ins started before are ended')
  })
}

// A signal to the run alone, as a process manager or a time limit sends it, and a terminal's
// Ctrl-C, which goes to the whole foreground process group.
const ENDINGS = [
  { signal: 'SIGTERM', to: 'the run' },
  { signal: 'SIGHUP', to: 'the run' },
  { signal: 'SIGINT', to: 'the run' },
  { signal: 'SIGINT', to: 'its process group' },
]

for (const { signal, to } of ENDINGS) {
  test(`a headless run ends on a ${signal} to ${to}: the client first, and nothing is left`, async (t) => {
    const run = checkout({ settings: await localSettings() })
    t.after(() => run.close())
    const dev = run.start('run')
    await until('the client to start', () => {
      if (dev.exitCode !== null) throw new Error(`./dev run ended first:\n${dev.stderrText()}`)
      return run.clientLog().length > 0
    })
    const [, display, bus] = run.clientLog()[0].match(/^started :(\d+) (\S+)$/)

    process.kill(to === 'the run' ? dev.pid : -dev.pid, signal)
    const { status, stderr } = await within('./dev run to end', dev.ended)

    assert.equal(status, 0, `the run ends as the client does; it said:\n${stderr}`)
    const name = signal.replace(/^SIG/, '')
    assert.deepEqual(
      run.clientLog().slice(1),
      [`${name} display`],
      'the signal, once, while the display was up',
    )
    assert.deepEqual(run.leftRunning(), [], 'nothing of the run is left running')
    assert.deepEqual(readdirSync(run.temporary), [], 'nothing is left in the temporary folder')
    assert.ok(!existsSync(`/tmp/.X11-unix/X${display}`), "the display's socket is gone")
    assert.ok(!existsSync(`/tmp/.X${display}-lock`), "the display's lock is gone")
    const busSocket = bus.match(/^unix:path=([^,]+)/)?.[1]
    assert.ok(!busSocket || !existsSync(busSocket), "the session bus's socket is gone")
    assert.deepEqual(
      readdirSync(run.build).filter((name) => name.startsWith('desktop.')),
      [],
      "the display's folder in the build tree is gone",
    )
  })
}
