// The files the client reads at start, as a real home holds them, on the real executable: the
// settings file kept as a link by a dotfile manager, or anything else in its place; a stored
// record that is no JSON record; files far larger than the client ever writes; a desktop whose
// settings backend keeps nothing. Whatever it finds, the client starts, shows its page and
// registers where it has to, and sets aside what it cannot use.
import assert from 'node:assert/strict'
import { execFile } from 'node:child_process'
import {
  closeSync,
  existsSync,
  ftruncateSync,
  lstatSync,
  mkdirSync,
  openSync,
  readFileSync,
  readdirSync,
  rmdirSync,
  statSync,
  symlinkSync,
  writeFileSync,
} from 'node:fs'
import { dirname, join } from 'node:path'
import { promisify } from 'node:util'
import { waitFor } from './client.mjs'
import { caseTest, useStandInBackend } from './desktop_case.mjs'

const run = promisify(execFile)
// Far larger than any of these files the client writes: a sparse file, so the disk holds none
// of it.
const HUGE_BYTES = 512 * 1024 * 1024

useStandInBackend()

function writeHuge(path) {
  mkdirSync(dirname(path), { recursive: true })
  const file = openSync(path, 'w')
  ftruncateSync(file, HUGE_BYTES)
  closeSync(file)
}

// The names kept aside beside a file.
function keptAside(path) {
  return readdirSync(dirname(path)).filter((name) => name.startsWith(`${path.split('/').pop()}.broken-`))
}

// The store opened without what was there: the start registered the device anew.
function registeredAnew(c) {
  return waitFor('the registration to be stored', async () => c.stored().cid)
}

caseTest(
  "a settings file that is a link to the user's own file is read and saved through the link",
  undefined,
  async (c) => {
    const target = join(c.home, 'dotfiles', 'vantori-settings.json')
    mkdirSync(dirname(target), { recursive: true })
    writeFileSync(target, JSON.stringify({ kept: 'by the user' }), { mode: 0o600 })
    mkdirSync(c.storeFolder, { recursive: true })
    symlinkSync(target, c.storeFile)
    await c.launch()
    await registeredAnew(c)
    assert.equal(lstatSync(c.storeFile).isSymbolicLink(), true, 'the settings file is still a link')
    const saved = JSON.parse(readFileSync(target, 'utf8'))
    assert.equal(saved.kept, 'by the user', 'what the file held before')
    assert.ok(
      JSON.parse(saved.local_prefs).cid,
      `the registration saved through the link: ${saved.local_prefs}`,
    )
  },
)

caseTest(
  'a pipe in place of the settings file is set aside and the client starts empty',
  undefined,
  async (c) => {
    mkdirSync(c.storeFolder, { recursive: true })
    await run('mkfifo', [c.storeFile])
    const client = await c.launch()
    assert.equal((await client.windowInfo()).viewable, true, 'the window is shown')
    assert.equal(
      keptAside(c.storeFile).length,
      1,
      `files kept beside the store: ${readdirSync(c.storeFolder)}`,
    )
    await registeredAnew(c)
  },
)

caseTest(
  'a regular file in place of the data folder is set aside and the client starts empty',
  undefined,
  async (c) => {
    mkdirSync(dirname(c.storeFolder), { recursive: true })
    writeFileSync(c.storeFolder, 'not a folder')
    const client = await c.launch()
    await client.element('.speed-box_btn')
    assert.equal((await client.windowInfo()).viewable, true, 'the window is shown')
    const kept = keptAside(c.storeFolder)
    assert.equal(kept.length, 1, `kept beside the data folder: ${readdirSync(dirname(c.storeFolder))}`)
    assert.equal(readFileSync(join(dirname(c.storeFolder), kept[0]), 'utf8'), 'not a folder')
    const said = `store: ${c.storeFolder} is not a folder; it is kept as ${kept[0]} and the store opens empty`
    assert.ok(client.output('stderr').includes(said), `stderr: ${client.output('stderr')}`)
    await registeredAnew(c)
  },
)

// The page starts as it does with a store that keeps nothing past this run.
caseTest(
  'a data folder that cannot be made leaves the page working with a store that says why it cannot save',
  undefined,
  async (c) => {
    // its parent a file: no folder can be made below it, whoever the user is
    rmdirSync(dirname(c.storeFolder))
    writeFileSync(dirname(c.storeFolder), 'not a folder')
    const client = await c.launch()
    await client.element('.speed-box_btn')
    assert.equal((await client.windowInfo()).viewable, true, 'the window is shown')
    const why = `the store folder could not be opened: ${c.storeFolder}: Not a directory`
    const said = `store: ${why}; the store opens empty and cannot be saved`
    assert.ok(client.output('stderr').includes(said), `stderr: ${client.output('stderr')}`)
    const saved = await client.inPage("await ctx.common.set('a', 1); return 'saved';")
    assert.deepEqual(saved, { error: `the store file could not be saved: ${why}` })
  },
)

caseTest(
  'a settings file nested deeper than the reader allows is moved aside and the client starts empty',
  undefined,
  async (c) => {
    const broken = `{"x":${'['.repeat(100_000)}${']'.repeat(100_000)}}`
    mkdirSync(c.storeFolder, { recursive: true })
    writeFileSync(c.storeFile, broken)
    const client = await c.launch()
    assert.equal((await client.windowInfo()).viewable, true, 'the window is shown')
    const kept = keptAside(c.storeFile)
    assert.equal(kept.length, 1, `files kept beside the store: ${JSON.stringify(readdirSync(c.storeFolder))}`)
    assert.equal(
      readFileSync(join(c.storeFolder, kept[0]), 'utf8') === broken,
      true,
      `${kept[0]} holds the broken store as it was`,
    )
    const local = await waitFor('the registration to be stored', async () => c.stored().cid && c.stored())
    assert.deepEqual(Object.keys(local), ['cid', 'saveType', 'versionCode'], "the new store's local_prefs")
  },
)

// Records of the page that are no JSON record: the start takes them as absent and goes on.
for (const [what, text] of [
  ['not JSON', 'not json {'],
  ['a number', '42'],
  ['nested 200,000 deep', `${'['.repeat(200_000)}${']'.repeat(200_000)}`],
]) {
  caseTest(
    `a stored record that is ${what} is taken as absent and the start goes on`,
    undefined,
    async (c) => {
      mkdirSync(c.storeFolder, { recursive: true })
      writeFileSync(c.storeFile, JSON.stringify({ local_prefs: text, dev_prefs: text }))
      await c.launch()
      await registeredAnew(c)
    },
  )
}

caseTest(
  'a settings file, a record of the desktop proxy and a list of children far larger than any the client writes are set aside at start',
  undefined,
  async (c) => {
    const childList = join(dirname(c.recordFile), 'children')
    for (const path of [c.storeFile, c.recordFile, childList]) writeHuge(path)
    const client = await c.launch()
    assert.equal((await client.windowInfo()).viewable, true, 'the window is shown')
    for (const path of [c.storeFile, c.recordFile, childList]) {
      // the store is in its place again once the start has saved the registration
      assert.ok(!existsSync(path) || statSync(path).size < HUGE_BYTES, `${path} is no longer in its place`)
      assert.equal(keptAside(path).length, 1, `${path} kept aside: ${readdirSync(dirname(path))}`)
    }
    await registeredAnew(c)
  },
)

caseTest(
  'with a settings backend that keeps nothing, a start says nothing about the desktop proxy',
  undefined,
  async (c) => {
    process.env.GSETTINGS_BACKEND = 'memory'
    try {
      const client = await c.launch()
      await registeredAnew(c)
      assert.doesNotMatch(client.output('stderr'), /desktop proxy|sysproxy/, "the start's stderr")
    } finally {
      process.env.GSETTINGS_BACKEND = 'keyfile'
    }
  },
)
