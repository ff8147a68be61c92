// Acceleration from the real page with the real companion programs: the page starts radazaz
// with the backend's options and points the desktop proxy at it, and a request through that
// proxy reaches a server on this machine; the stop leaves neither behind.
import { after, before, test } from 'node:test'
import assert from 'node:assert/strict'
import { execFile } from 'node:child_process'
import { mkdtempSync, rmSync } from 'node:fs'
import { createServer, request } from 'node:http'
import { tmpdir } from 'node:os'
import { dirname, join } from 'node:path'
import { promisify } from 'node:util'
import { CLIENT, Client, freePort, waitFor } from './client.mjs'

const run = promisify(execFile)

// The desktop's proxy settings in a private key file, for the client and for gsettings here.
const config = mkdtempSync(join(tmpdir(), 'vantori-acceleration-'))
process.env.XDG_CONFIG_HOME = config
const gsettings = async (schema, key) => (await run('gsettings', ['get', schema, key])).stdout.trim()

async function radazazListed() {
  const tasklist = join(dirname(CLIENT), 'tasklist')
  const { stdout } = await run(tasklist, ['/FO', 'LIST', '/FI', 'ImageName eq radazaz.exe']).catch(
    (error) => error,
  )
  return stdout.includes('radazaz')
}

// A GET of `url` through the HTTP proxy at 127.0.0.1:port; its body.
function throughProxy(port, url) {
  return new Promise((resolve, reject) => {
    request({ host: '127.0.0.1', port, path: url }, (response) => {
      let body = ''
      response.on('data', (chunk) => (body += chunk))
      response.on('end', () => resolve(body))
    })
      .on('error', reject)
      .end()
  })
}

let client
let server
before(async () => {
  server = createServer((_, response) => response.end('reached'))
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve))
  client = await Client.launch()
  await waitFor('the page to mount', () =>
    client.execute('return !!document.querySelector("#app").__vue_app__;'),
  )
})
after(async () => {
  await client?.close()
  server?.close()
  rmSync(config, { recursive: true, force: true })
})

test('a start runs radazaz and sets the desktop proxy; a stop undoes both', async () => {
  const port = await freePort()
  const started = await client.inPage(
    `
    await ctx.biz.updateLocalPrefs('localPort', '${port}');
    const outcome = await ctx.biz.startAcceleration({ area: 'hk', s: '127.0.0.1', p: 443, timeout: 300 }, () => {});
    return { outcome, port: ctx.biz.acceleration.port };`,
  )
  assert.deepEqual(started, { outcome: 'started', port: String(port) })
  assert.equal(await radazazListed(), true)
  assert.equal(await gsettings('org.gnome.system.proxy', 'mode'), "'manual'")
  assert.equal(await gsettings('org.gnome.system.proxy.http', 'host'), "'127.0.0.1'")
  assert.equal(await gsettings('org.gnome.system.proxy.http', 'port'), String(port))
  assert.equal(await throughProxy(port, `http://127.0.0.1:${server.address().port}/`), 'reached')

  assert.deepEqual(await client.inPage('await ctx.biz.stopAcceleration(); return {};'), {})
  assert.equal(await radazazListed(), false)
  assert.equal(await gsettings('org.gnome.system.proxy', 'mode'), "'none'")
})
