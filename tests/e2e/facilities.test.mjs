// The shell facility through the real page and bridge of the test build: granted calls run
// the programs beside the client, refused ones are refused before anything runs. Nothing
// here starts radazaz or ends processes by name.
import { after, before, test } from 'node:test'
import assert from 'node:assert/strict'
import { existsSync, lstatSync, readdirSync, readFileSync, rmSync } from 'node:fs'
import { join } from 'node:path'
import { Client } from './client.mjs'

let client

const STORE_FOLDER = join(process.env.XDG_DATA_HOME, 'com.zq.vantor')

before(async () => {
  // What earlier runs left in the store's folder is no concern of this run.
  rmSync(STORE_FOLDER, { recursive: true, force: true })
  client = await Client.launch()
})
after(() => client?.close())

const shell = (operation, args) => client.invoke({ cmd: `plugin:shell|${operation}`, args })
// As the page's runner asks for a scope entry.
const entryOptions = { sidecar: false, encoding: 'gbk' }

test('a scope entry runs its tool with the fixed arguments, whatever the request carries', async () => {
  const { ok, error } = await shell('execute', {
    program: 'find-radazaz',
    args: ['/FI', 'ImageName eq sshd.exe', '/bogus'],
    options: entryOptions,
  })
  assert.equal(error, undefined)
  assert.equal(ok.code, 0)
  assert.equal(ok.signal, null)
  assert.equal(ok.stderr, '')
  // The stand-in answers a listing for radazaz.exe; with the request's arguments it would
  // have refused its command line.
  assert.match(ok.stdout, /^(INFO: No tasks are running|\r?\nImage Name: +radazaz)/)
})

test('the reserved-port entry answers', async () => {
  const { ok } = await shell('execute', { program: 'excludedportrange', options: entryOptions })
  assert.equal(ok.code, 0)
  assert.equal(typeof ok.stdout, 'string')
})

test('a companion runs from the directory of the executable with its arguments as given', async () => {
  const dir = (await client.invoke({ cmd: 'get_exe_path' })).ok.replace(/\/[^/]*$/, '')
  // A command line that sysproxy refuses, so the desktop's proxy stays as it is.
  const { ok } = await shell('execute', {
    program: 'sysproxy',
    args: ['set', '9', '"a b"'],
    options: { sidecar: true, cwd: dir },
  })
  assert.equal(ok.code, 2)
  assert.match(ok.stderr, /usage: sysproxy/)
})

test('get-uuid always fails', async () => {
  const { error } = await shell('execute', { program: 'get-uuid', args: [], options: entryOptions })
  assert.match(error, /^"get-uuid" cannot be run: /)
})

test('refused calls are rejected with what was refused', async () => {
  const cases = [
    [
      'execute',
      { program: 'whoami', options: entryOptions },
      'the page may not execute "whoami" without the companion flag: the execute scope holds no such entry',
    ],
    [
      'execute',
      { program: 'sysproxy', args: ['set', '1', '', ''] },
      'the page may not execute "sysproxy" without the companion flag: the execute scope holds no such entry',
    ],
    [
      'spawn',
      { program: 'sysproxy', args: [], options: { sidecar: true } },
      'the page may not spawn "sysproxy" with the companion flag: the spawn scope holds no such entry',
    ],
    [
      'execute',
      { program: 'radazaz', args: [], options: { sidecar: true } },
      'the page may not execute "radazaz" with the companion flag: the execute scope holds no such entry',
    ],
    ['kill', { pid: 1 }, 'the page may not kill the process 1: it is no running child that the page spawned'],
    [
      'open',
      { path: 'javascript:alert(1)' },
      'the page may not open "javascript:alert(1)": only http and https addresses whose host begins with a letter, digit or underscore, and mailto: and tel: addresses are opened',
    ],
    [
      'open',
      { path: 'file:///etc/passwd' },
      'the page may not open "file:///etc/passwd": only http and https addresses whose host begins with a letter, digit or underscore, and mailto: and tel: addresses are opened',
    ],
  ]
  for (const [operation, args, text] of cases) {
    assert.deepEqual(await shell(operation, args), { error: text }, `${operation} ${JSON.stringify(args)}`)
  }
})

test('the page may not change the window', async () => {
  const hidden = await client.invoke({ cmd: 'plugin:window|hide', args: {} })
  assert.deepEqual(hidden, { error: 'the page may not use window.hide in the window "main"' })
  assert.equal((await client.windowInfo()).viewable, true)
})

const call = (cmd, args = {}) => client.invoke({ cmd, args })

test('the page keeps its preferences in the store file and reads them back', async () => {
  const { ok: store } = await call('plugin:store|load', { path: '.settings.dat' })
  const key = `probe_${Date.now()}`
  assert.deepEqual(await call('plugin:store|set', { rid: store.rid, key, value: '{"a":1}' }), { ok: null })
  assert.deepEqual(await call('plugin:store|save', { rid: store.rid }), { ok: null })
  assert.deepEqual(await call('plugin:store|has', { rid: store.rid, key }), { ok: true })
  // A second load of the same file is the same store.
  const { ok: again } = await call('plugin:store|load', { path: '.settings.dat' })
  assert.deepEqual(await call('plugin:store|get', { rid: again.rid, key }), {
    ok: { exists: true, value: '{"a":1}' },
  })
  assert.deepEqual(await call('plugin:store|delete', { rid: store.rid, key }), { ok: true })
  const outside = await call('plugin:store|load', { path: '../elsewhere.dat' })
  assert.equal(typeof outside.error, 'string')
})

test("the store's folder holds only the store's files, the web engine keeps its own", async () => {
  const { ok: store } = await call('plugin:store|load', { path: '.settings.dat' })
  assert.deepEqual(await call('plugin:store|save', { rid: store.rid }), { ok: null })
  const holdsAnObject = (path) => {
    try {
      return lstatSync(path).isFile() && typeof JSON.parse(readFileSync(path, 'utf8')) === 'object'
    } catch {
      return false
    }
  }
  const strangers = readdirSync(STORE_FOLDER).filter((name) => !holdsAnObject(join(STORE_FOLDER, name)))
  assert.deepEqual(strangers, [])
  const engine = [process.env.XDG_DATA_HOME, process.env.XDG_CACHE_HOME]
    .map((home) => join(home, 'com.zq.vantor-webview'))
    .filter((path) => existsSync(path))
  assert.notEqual(
    engine.flatMap((path) => readdirSync(path)).length,
    0,
    'files the engine keeps in its own folders',
  )
})

test('the page reads the platform and the system version', async () => {
  const { ok: platform } = await call('plugin:os|platform')
  const { ok: version } = await call('plugin:os|version')
  assert.equal(platform, 'linux')
  assert.equal(typeof version, 'string')
  assert.notEqual(version, '')
})
