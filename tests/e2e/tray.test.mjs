// The tray icon of the real client, driven over the session bus as a tray host drives it.
import { after, before, test } from 'node:test'
import assert from 'node:assert/strict'
import { execFile } from 'node:child_process'
import { promisify } from 'node:util'
import { setTimeout as sleep } from 'node:timers/promises'
import { Client, waitFor } from './client.mjs'

const run = promisify(execFile)
const ITEM = '/StatusNotifierItem'
const MENU = '/MenuBar'
const ICON_PNG = new URL('../../icons/icon-256.png', import.meta.url).pathname
// Long enough for the X server to have mapped or unmapped a window that was going to change.
const SETTLE_MS = 300

let client
before(async () => {
  client = await Client.launchRecorded()
  await waitFor('the tray icon', () =>
    client.trayCall(ITEM, 'org.freedesktop.DBus.Properties.GetAll', 'org.kde.StatusNotifierItem'),
  )
})
after(async () => {
  await client?.close()
})

const chooseItem = (id) =>
  client.trayCall(MENU, 'com.canonical.dbusmenu.Event', String(id), 'clicked', '<0>', '0')
const leftClick = () => client.trayCall(ITEM, 'org.kde.StatusNotifierItem.Activate', '0', '0')
const viewable = async () => (await client.windowInfo()).viewable
const untilViewable = (wanted) =>
  waitFor(`the window to be ${wanted ? 'shown' : 'hidden'}`, async () => (await viewable()) === wanted)

async function itemProperty(name) {
  return client.trayCall(ITEM, 'org.freedesktop.DBus.Properties.Get', 'org.kde.StatusNotifierItem', name)
}

test('the menu holds "显示", "隐藏", "退出" in this order, all enabled', async () => {
  const layout = await client.trayCall(MENU, 'com.canonical.dbusmenu.GetLayout', '0', '-1', '@as []')
  const items = [...layout.matchAll(/<\((\d+), \{([^}]*)\}, @av \[\]\)>/g)].map(([, id, properties]) => ({
    id: Number(id),
    label: properties.match(/'label': <'([^']*)'>/)?.[1],
    enabled: properties.match(/'enabled': <(true|false)>/)?.[1],
  }))
  assert.deepEqual(items, [
    { id: 1, label: '显示', enabled: 'true' },
    { id: 2, label: '隐藏', enabled: 'true' },
    { id: 3, label: '退出', enabled: 'true' },
  ])
})

test('the icon carries the window icon, no title and no tooltip, and is not a menu alone', async () => {
  assert.equal(await itemProperty('Title'), "(<''>,)\n")
  assert.equal(await itemProperty('ToolTip'), "(<('', @a(iiay) [], '', '')>,)\n")
  assert.equal(await itemProperty('Status'), "(<'Active'>,)\n")
  assert.equal(await itemProperty('Category'), "(<'ApplicationStatus'>,)\n")
  assert.equal(await itemProperty('ItemIsMenu'), '(<false>,)\n')
  assert.equal(await itemProperty('Menu'), `(<objectpath '${MENU}'>,)\n`)

  const [, width, height, bytes] = (await itemProperty('IconPixmap')).match(
    /\((\d+), (\d+), \[byte ([^\]]*)\]\)/,
  )
  assert.deepEqual([Number(width), Number(height)], [256, 256])
  const argb = Buffer.from(bytes.split(', ').map(Number))
  const { stdout: rgba } = await run('convert', [ICON_PNG, '-depth', '8', 'rgba:-'], {
    encoding: 'buffer',
    maxBuffer: 1 << 24,
  })
  assert.equal(argb.length, rgba.length, 'bytes of the icon pixmap')
  for (let i = 0; i < rgba.length; i += 4) {
    const expected = [rgba[i + 3], rgba[i], rgba[i + 1], rgba[i + 2]]
    if (!expected.every((value, k) => argb[i + k] === value)) {
      assert.fail(`pixel ${i / 4}: ARGB ${[...argb.subarray(i, i + 4)]}, expected ${expected}`)
    }
  }
})

test('"hide" hides, "hide" again changes nothing, "show" shows and focuses', async () => {
  assert.equal(await viewable(), true)
  await chooseItem(2)
  await untilViewable(false)
  await chooseItem(2)
  await sleep(SETTLE_MS)
  assert.equal(await viewable(), false)
  assert.equal(client.alive(), true)
  await chooseItem(1)
  await untilViewable(true)
  await waitFor('the focus', () => client.focused())
  await chooseItem(1) // on a visible window: stays visible, keeps the focus
  await sleep(SETTLE_MS)
  assert.equal(await viewable(), true)
  assert.equal(await client.focused(), true)
})

test('each left click toggles once: a visible window hides, a hidden one shows with the focus', async () => {
  assert.equal(await viewable(), true)
  await leftClick()
  await untilViewable(false)
  await leftClick()
  await untilViewable(true)
  await waitFor('the focus', () => client.focused())
})

test('middle and right clicks, other menu events and unknown item ids change nothing', async () => {
  for (const visible of [true, false]) {
    await chooseItem(visible ? 1 : 2)
    await untilViewable(visible)
    await client.trayCall(ITEM, 'org.kde.StatusNotifierItem.SecondaryActivate', '0', '0')
    await client.trayCall(ITEM, 'org.kde.StatusNotifierItem.ContextMenu', '0', '0')
    await client.trayCall(MENU, 'com.canonical.dbusmenu.Event', '3', 'hovered', '<0>', '0')
    await client.trayCall(MENU, 'com.canonical.dbusmenu.Event', '0', 'clicked', '<0>', '0')
    await assert.rejects(chooseItem(4), /no menu item has the id 4/)
    await assert.rejects(chooseItem(-1), /no menu item has the id -1/)
    await sleep(SETTLE_MS)
    assert.equal(await viewable(), visible)
  }
  assert.equal(client.alive(), true)
  assert.equal(client.output(), '')
})

test('"quit" while hidden writes "quit click", runs the page hook, which quits with 0', async () => {
  await chooseItem(2)
  await untilViewable(false)
  // What the page's hook does at its end: call safe_quit through the bridge.
  await client.execute(`window.onExit = () => {
    window.webkit.messageHandlers.ipc.postMessage(
      JSON.stringify({ cmd: 'safe_quit', args: {}, key: window.__vantoriIpcKey }));
  };`)
  await client.quitFromTray()
  assert.equal(await client.exitStatus(), 0)
  assert.equal(client.output(), 'quit click\n')
})

// A page whose hook cannot run (its process gone, or the hook broken) cannot quit; the client
// then puts the desktop back itself and ends as a quit does.
test('"quit" whose page hook fails writes "quit click" and the client ends itself with 0', async () => {
  const broken = await Client.launchRecorded()
  try {
    await waitFor('its tray icon', () =>
      broken.trayCall(ITEM, 'org.freedesktop.DBus.Properties.GetAll', 'org.kde.StatusNotifierItem'),
    )
    await broken.execute(`window.onExit = () => { throw new Error('no'); };`)
    await broken.quitFromTray()
    assert.equal(await broken.exitStatus(), 0)
    assert.equal(broken.output(), 'quit click\n')
  } finally {
    await broken.close()
  }
})
