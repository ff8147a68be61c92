// The page's own quit hook, as the tray's "退出" runs it in the real client: the real sysproxy
// beside the client clears the desktop proxy, which leaves a setting of the user's own as it
// is, then the client ends with 0.
import { after, before, test } from 'node:test'
import assert from 'node:assert/strict'
import { execFile } from 'node:child_process'
import { mkdtempSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { promisify } from 'node:util'
import { Client, waitFor } from './client.mjs'

const run = promisify(execFile)

// The desktop's proxy settings in a private key file, for the client and for gsettings here.
const config = mkdtempSync(join(tmpdir(), 'vantori-quit-'))
process.env.XDG_CONFIG_HOME = config
const gsettings = async (...args) => (await run('gsettings', args)).stdout.trim()

let client
before(async () => {
  await gsettings('set', 'org.gnome.system.proxy.http', 'host', 'proxy.corp.example')
  await gsettings('set', 'org.gnome.system.proxy', 'mode', 'manual')
  client = await Client.launchRecorded()
})
after(async () => {
  await client?.close()
  rmSync(config, { recursive: true, force: true })
})

test('"退出" runs the page\'s hook: the client ends with 0 and the user\'s own proxy setting stays', async () => {
  await waitFor('the page to mount', () => client.execute('return typeof window.onExit === "function";'))
  await waitFor('the tray icon', () =>
    client.trayCall(
      '/StatusNotifierItem',
      'org.freedesktop.DBus.Properties.GetAll',
      'org.kde.StatusNotifierItem',
    ),
  )
  await client.quitFromTray()
  assert.equal(await client.exitStatus(), 0)
  assert.equal(client.output(), 'quit click\n')
  assert.equal(await gsettings('get', 'org.gnome.system.proxy', 'mode'), "'manual'")
  assert.equal(await gsettings('get', 'org.gnome.system.proxy.http', 'host'), "'proxy.corp.example'")
})
