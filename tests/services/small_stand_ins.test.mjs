// The time-stamp and IPv6 echo stand-ins, as the client's fetch_data and probe meet them.
import assert from 'node:assert/strict'
import { after, before, test } from 'node:test'
import { listen } from '../../services/common/http_service.mjs'
import { echoService, fullIPv6 } from '../../services/ipv6_echo/ipv6_echo.mjs'
import { timestampService } from '../../services/timestamp/timestamp.mjs'

const servers = []
async function serve(handler, host) {
  const { server, where } = await listen(handler, host, 0)
  servers.push(server)
  return `http://${where}`
}
after(() => servers.forEach((server) => server.close()))

test('the time stamp is the current time in milliseconds, shifted as asked', async () => {
  const base = await serve(timestampService({ offsetMs: -5000 }), '127.0.0.1')
  const answer = Number(await (await fetch(`${base}/timestamp.php?t=1743046046446`)).text())
  assert.ok(Math.abs(answer - (Date.now() - 5000)) < 1000, String(answer))
  assert.equal((await fetch(`${base}/other`)).status, 404)
})

for (const [address, full] of [
  ['::1', '0:0:0:0:0:0:0:1'],
  ['2001:db8::8a2e:370:7334', '2001:db8:0:0:0:8a2e:370:7334'],
  ['::ffff:127.0.0.1', '0:0:0:0:0:ffff:7f00:1'],
  ['fe80::1%lo', 'fe80:0:0:0:0:0:0:1'],
]) {
  test(`the echo writes ${address} in full`, () => assert.equal(fullIPv6(address), full))
}

test('the echo answers the caller on its three paths, to any origin, and can be scripted', async (t) => {
  let base
  try {
    base = await serve(echoService(), '::1')
  } catch {
    t.skip('this machine has no IPv6 loopback')
    return
  }
  for (const path of ['/', '/ip', '/plain']) {
    const response = await fetch(base + path)
    assert.equal(response.headers.get('access-control-allow-origin'), '*')
    assert.equal((await response.text()).trim(), '0:0:0:0:0:0:0:1')
  }
  await fetch(`${base}/control/answers`, {
    method: 'PUT',
    body: JSON.stringify({ '/': '2001:db8::1', '/ip': null }),
  })
  assert.equal((await (await fetch(`${base}/`)).text()).trim(), '2001:db8::1')
  assert.equal((await fetch(`${base}/ip`)).status, 503)
})
