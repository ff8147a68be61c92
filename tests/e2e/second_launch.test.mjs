// Launching the real client while a copy runs: the new process hands its arguments and working
// directory to the running copy and ends with 0.
import { after, before, test } from 'node:test'
import assert from 'node:assert/strict'
import { execFile } from 'node:child_process'
import { existsSync, mkdtempSync, realpathSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { promisify } from 'node:util'
import { CLIENT, Client, launchAgain, waitFor } from './client.mjs'

const run = promisify(execFile)
const SOCKET = join(process.env.XDG_RUNTIME_DIR ?? '', 'com.zq.vantor-sic')

let client
let cwd
before(async () => {
  assert.ok(process.env.XDG_RUNTIME_DIR, 'the tests keep their copies apart with XDG_RUNTIME_DIR')
  cwd = realpathSync(mkdtempSync(join(tmpdir(), 'vantori cwd ')))
  client = await startListening()
})
after(async () => {
  await client?.close()
  if (cwd) rmSync(cwd, { recursive: true, force: true })
})

async function startListening() {
  const started = await Client.launchRecorded()
  // The page records what reaches it; the product's page listens to nothing.
  await started.execute(`window.__handOvers = [];
    window.addEventListener('single-instance', (event) => window.__handOvers.push(event.detail));
    window.__keptState = 'still here';`)
  return started
}

const viewable = async () => (await client.windowInfo()).viewable

async function windowsOfTheProduct() {
  const { stdout } = await run('xdotool', ['search', '--name', '^Vantori']).catch(() => ({ stdout: '' }))
  const windows = stdout.split(/\s+/).filter(Boolean)
  const pids = await Promise.all(
    windows.map(async (id) => (await run('xprop', ['-id', id, '_NET_WM_PID'])).stdout.match(/= (\d+)/)?.[1]),
  )
  return { count: windows.length, pids: [...new Set(pids.filter(Boolean).map(Number))] }
}

function expectedLine(args, directory = cwd) {
  return `Vantori加速器, [${args.map((arg) => JSON.stringify(arg)).join(', ')}], ${directory}\n`
}

async function handOver(args, env = process.env) {
  const before = client.output()
  const windows = await windowsOfTheProduct()
  const second = await launchAgain(args, { cwd, env })
  assert.deepEqual({ code: second.code, stdout: second.stdout }, { code: 0, stdout: '' }, second.stderr)
  assert.deepEqual(await windowsOfTheProduct(), windows) // no window of its own
  return client.output().slice(before.length)
}

test('a second launch while hidden shows the window without focus and ends with 0', async () => {
  await client.sendCloseRequest()
  await waitFor('the window to hide', async () => !(await viewable()))
  const line = await handOver(['one', 'two words'])
  assert.equal(line, expectedLine([CLIENT, 'one', 'two words']))
  await waitFor('the window to show', viewable)
  assert.equal(await client.focused(), false)
  assert.deepEqual(await client.execute('return window.__handOvers;'), [
    { args: [CLIENT, 'one', 'two words'], cwd },
  ])
  assert.equal(await client.execute('return window.__keptState;'), 'still here')
})

test('a second launch while visible leaves the window as it is', async () => {
  assert.equal(await viewable(), true)
  const geometry = await client.windowInfo()
  const line = await handOver([])
  assert.equal(line, expectedLine([CLIENT]))
  assert.deepEqual(await client.windowInfo(), geometry)
  assert.equal(await client.focused(), false)
})

test('an argument holding "|" arrives split at it; an empty argument arrives empty', async () => {
  const before = (await client.execute('return window.__handOvers;')).length
  const line = await handOver(['a|b', '', 'say "hi"\\', '|'])
  const args = [CLIENT, 'a', 'b', '', 'say "hi"\\', '', '']
  assert.equal(line, expectedLine(args))
  const handOvers = await client.execute('return window.__handOvers;')
  assert.deepEqual(handOvers.slice(before), [{ args, cwd }])
})

test('a second launch without a display hands over all the same', async () => {
  await client.sendCloseRequest()
  await waitFor('the window to hide', async () => !(await viewable()))
  const env = { ...process.env }
  delete env.DISPLAY
  delete env.WAYLAND_DISPLAY
  const line = await handOver(['no display'], env)
  assert.equal(line, expectedLine([CLIENT, 'no display']))
  await waitFor('the window to show', viewable)
})

test('a copy killed without tidying up leaves a socket that the next copy takes over', async () => {
  process.kill(client.pid, 'SIGKILL')
  await waitFor('the copy to end', async () => !client.alive())
  await client.close()
  assert.equal(existsSync(SOCKET), true, 'the killed copy left its socket behind')
  client = null

  client = await startListening()
  assert.equal(await viewable(), true)
  const line = await handOver(['after the crash'])
  assert.equal(line, expectedLine([CLIENT, 'after the crash']))
})
