// The UDP relay stand-in, checked against the datagram fixtures that the codec's own tests
// check, over real loopback sockets.
import { after, before, describe, test } from 'node:test'
import assert from 'node:assert/strict'
import { spawn } from 'node:child_process'
import { createServer } from 'node:http'
import { readFileSync } from 'node:fs'
import { dirname, join } from 'node:path'
import { createInterface } from 'node:readline'
import dgram from 'node:dgram'

const STAND_IN = requireEnv('UDP_RELAY_STAND_IN')
const BUILD_MARKER = requireEnv('UDP_MARKER')
const FIXTURES = JSON.parse(readFileSync(requireEnv('UDP_FIXTURES_FILE'), 'utf8'))
const codec = await import(join(dirname(STAND_IN), 'datagram.mjs'))

function requireEnv(name) {
  const value = process.env[name]
  if (!value) throw new Error(`${name} is not set; run this test through ctest`)
  return value
}

const fixture = (name) => {
  const found = FIXTURES.datagrams.find((entry) => entry.name === name)
  assert.ok(found, name)
  return found
}

// A running stand-in and a client socket that queues what it receives.
class Harness {
  static async start(marker, args = []) {
    const child = spawn(process.execPath, [STAND_IN, '--marker', marker, ...args], {
      stdio: ['ignore', 'pipe', 'inherit'],
    })
    const line = await new Promise((resolve, reject) => {
      createInterface({ input: child.stdout }).once('line', resolve)
      child.once('exit', (code) => reject(new Error(`the stand-in ended with ${code}`)))
    })
    const match = /^listening on 127\.0\.0\.1:(\d+)$/.exec(line)
    assert.ok(match, line)
    const harness = new Harness(child, Number(match[1]), codec.parseMarker(marker))
    await harness.open()
    return harness
  }

  constructor(child, port, marker) {
    this.child = child
    this.port = port
    this.marker = marker
    this.control = `http://127.0.0.1:${port}`
    this.received = []
    this.waiting = []
  }

  async open() {
    this.socket = dgram.createSocket('udp4')
    this.socket.on('message', (datagram, from) => {
      const waiter = this.waiting.shift()
      if (waiter) waiter({ datagram, from })
      else this.received.push({ datagram, from })
    })
    await new Promise((resolve) => this.socket.bind(0, '127.0.0.1', resolve))
  }

  async close() {
    this.socket.close()
    this.child.kill()
  }

  send(datagram) {
    return new Promise((resolve, reject) =>
      this.socket.send(datagram, this.port, '127.0.0.1', (error) => (error ? reject(error) : resolve())),
    )
  }

  // The next datagram; the bound only keeps a broken stand-in from hanging the run.
  next() {
    if (this.received.length > 0) return Promise.resolve(this.received.shift())
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error('no datagram arrived')), 5000)
      this.waiting.push((value) => {
        clearTimeout(timer)
        resolve(value)
      })
    })
  }

  async setMode(mode) {
    const response = await fetch(`${this.control}/mode`, {
      method: 'PUT',
      body: JSON.stringify(mode),
    })
    const body = await response.json()
    assert.equal(response.status, 200, body.error)
    return body
  }

  // Waits until the stand-in has taken in the request with this id (16 hex digits).
  async receivedId(id) {
    for (let attempt = 0; attempt < 100; attempt++) {
      const requests = await (await fetch(`${this.control}/requests`)).json()
      if (requests.some((entry) => entry.id === id)) return
    }
    assert.fail(`the stand-in never received ${id}`)
  }

  request(id, payload) {
    return this.send(codec.encodePacket({ id, type: 1, payload: Buffer.from(payload) }, this.marker))
  }

  decode(datagram) {
    const { packet, error } = codec.decodePacket(datagram, this.marker)
    assert.equal(error, undefined)
    return packet
  }
}

describe('codec', () => {
  test('computes the IEEE CRC-32', () => {
    assert.equal(codec.crc32(Buffer.from('123456789')), 0xcbf43926)
    assert.equal(codec.crc32(Buffer.alloc(0)), 0)
  })

  test('encodes and decodes the fixtures byte for byte', () => {
    const marker = codec.parseMarker(FIXTURES.marker)
    for (const entry of FIXTURES.datagrams) {
      const packet = {
        id: BigInt(`0x${entry.id}`),
        type: entry.type,
        payload: Buffer.from(entry.payload, 'hex'),
      }
      assert.equal(codec.encodePacket(packet, marker).toString('hex'), entry.datagram, entry.name)
      assert.deepEqual(codec.decodePacket(Buffer.from(entry.datagram, 'hex'), marker), { packet }, entry.name)
    }
  })
})

describe('answers with the fixture bytes', () => {
  let stand
  const request = fixture('request')
  before(async () => {
    stand = await Harness.start(FIXTURES.marker, [
      '--reply',
      'fixed',
      '--payload-hex',
      fixture('response').payload,
    ])
  })
  after(() => stand.close())

  test('starts in the mode that its flags give', async () => {
    const mode = await (await fetch(`${stand.control}/mode`)).json()
    assert.deepEqual(mode, {
      reply: 'fixed',
      payloadHex: fixture('response').payload,
      payloadText: null,
      type: 2,
      wrongId: false,
      wrongMagic: false,
      size: null,
      from: 'server',
      strayHex: null,
      strayText: null,
    })
    await stand.send(Buffer.from(request.datagram, 'hex'))
    assert.equal((await stand.next()).datagram.toString('hex'), fixture('response').datagram)
  })

  const cases = [
    [
      {
        reply: 'fixed',
        payloadText:
          '{"status":200,"header":{"content-type":"application/json"},"body":"{\\"code\\":100}","error":""}',
      },
      'response',
    ],
    [{ reply: 'fixed', type: 99, payloadHex: fixture('server error').payload }, 'server error'],
    [{ reply: 'fixed', type: 99, payloadHex: '' }, 'server error, empty payload'],
    [{ reply: 'fixed', type: 99, payloadHex: 'fffe80' }, 'server error, not UTF-8'],
  ]
  for (const [mode, expected] of cases) {
    test(expected, async () => {
      await stand.setMode(mode)
      await stand.send(Buffer.from(request.datagram, 'hex'))
      const { datagram, from } = await stand.next()
      assert.equal(datagram.toString('hex'), fixture(expected).datagram)
      assert.equal(from.port, stand.port)
    })
  }
})

describe('relays HTTP requests with the build marker', () => {
  let stand
  let web
  let webUrl
  const seen = []
  before(async () => {
    web = createServer((request, response) => {
      const chunks = []
      request.on('data', (chunk) => chunks.push(chunk))
      request.on('end', () => {
        seen.push({
          method: request.method,
          header: request.headers['x-probe'],
          body: Buffer.concat(chunks).toString(),
        })
        response.writeHead(request.url === '/missing' ? 404 : 200, { 'X-Answer': '42' })
        response.end(`你好 ${request.method}`)
      })
    })
    await new Promise((resolve) => web.listen(0, '127.0.0.1', resolve))
    webUrl = `http://127.0.0.1:${web.address().port}`
    stand = await Harness.start(BUILD_MARKER)
  })
  after(async () => {
    await stand.close()
    web.close()
  })

  const exchange = async (id, httpRequest) => {
    const plain = typeof httpRequest === 'string' || Buffer.isBuffer(httpRequest)
    await stand.request(id, plain ? httpRequest : JSON.stringify(httpRequest))
    const packet = stand.decode((await stand.next()).datagram)
    assert.equal(packet.id, id)
    return packet
  }

  test('performs a POST and answers with its HttpResponse', async () => {
    seen.length = 0
    const packet = await exchange(0x6553f10000000001n, {
      url: `${webUrl}/srv/echo`,
      method: 'POST',
      header: { 'X-Probe': 'p1' },
      body: '{"a":1}',
    })
    assert.equal(packet.type, 2)
    const response = JSON.parse(packet.payload.toString('utf8'))
    assert.deepEqual(Object.keys(response), ['status', 'header', 'body', 'error'])
    assert.equal(response.status, 200)
    assert.equal(response.header['x-answer'], '42')
    assert.equal(response.body, '你好 POST')
    assert.equal(response.error, '')
    assert.deepEqual(seen, [{ method: 'POST', header: 'p1', body: '{"a":1}' }])
  })

  test('sends a GET without the body "{}" that the page gives it', async () => {
    seen.length = 0
    const packet = await exchange(2n, { url: `${webUrl}/missing`, method: 'GET', header: {}, body: '{}' })
    const response = JSON.parse(packet.payload.toString('utf8'))
    assert.equal(response.status, 404)
    assert.equal(response.body, '你好 GET')
    assert.deepEqual(seen, [{ method: 'GET', header: undefined, body: '' }])
  })

  test('reports a request that cannot be performed in error', async () => {
    const closed = createServer()
    await new Promise((resolve) => closed.listen(0, '127.0.0.1', resolve))
    const url = `http://127.0.0.1:${closed.address().port}/`
    await new Promise((resolve) => closed.close(resolve))
    const packet = await exchange(3n, { url, method: 'GET', header: {}, body: '' })
    const response = JSON.parse(packet.payload.toString('utf8'))
    assert.equal(response.status, 0)
    assert.match(response.error, /ECONNREFUSED/)
  })

  test('answers a payload that is no HttpRequest with a server error', async () => {
    for (const payload of ['not json', '{"url":"x","method":"GET","header":{}}', Buffer.from([0xff])]) {
      const packet = await exchange(4n, payload)
      assert.equal(packet.type, 99)
      assert.match(packet.payload.toString('utf8'), /^invalid HttpRequest: /)
    }
  })
})

describe('misbehaves on request', () => {
  let stand
  const id = 0x6553f100fffffffen
  before(async () => {
    stand = await Harness.start(BUILD_MARKER)
  })
  after(() => stand.close())

  const answerTo = async (mode, requestId = id) => {
    await stand.setMode({ reply: 'fixed', ...mode })
    await stand.request(requestId, '{}')
    return stand.next()
  }

  test('a wrong id, wrapping at 64 bits', async () => {
    assert.equal(stand.decode((await answerTo({ wrongId: true })).datagram).id, id + 1n)
    const wrapped = await answerTo({ wrongId: true }, 0xffffffffffffffffn)
    assert.equal(stand.decode(wrapped.datagram).id, 0n)
  })

  test('a wrong magic, with the rest of the answer intact', async () => {
    const { datagram } = await answerTo({ wrongMagic: true })
    assert.deepEqual(codec.decodePacket(datagram, stand.marker), { error: 'wrong magic' })
    datagram.writeUInt32BE(~datagram.readUInt32BE(0) >>> 0, 0)
    assert.equal(stand.decode(datagram).id, id)
  })

  test('unknown types, and a server error text', async () => {
    for (const type of [1, 7, 65535]) {
      assert.equal(stand.decode((await answerTo({ type })).datagram).type, type)
    }
    const error = stand.decode((await answerTo({ type: 99, payloadText: '服务器繁忙' })).datagram)
    assert.equal(error.payload.toString('utf8'), '服务器繁忙')
  })

  test('datagrams of an exact size, padded inside the payload', async () => {
    for (const size of [8192, 8193, 18]) {
      const { datagram } = await answerTo({
        size,
        payloadText: size === 18 ? '' : '{"status":200,"header":{},"body":"","error":""}',
      })
      assert.equal(datagram.length, size, 'bytes in the datagram')
      const packet = stand.decode(datagram)
      assert.equal(packet.payload.length, size - 18, 'bytes in the payload')
      if (size > 18) assert.deepEqual(JSON.parse(packet.payload.toString('utf8')).status, 200)
    }
  })

  test('no answer at all', async () => {
    await stand.setMode({ reply: 'none' })
    await stand.request(11n, '{}')
    await stand.receivedId('000000000000000b')
    // The next datagram to arrive answers the request after it: the first got none.
    const { datagram } = await answerTo({}, 12n)
    assert.equal(stand.decode(datagram).id, 12n)
  })

  test('an answer from another port or another address', async () => {
    const otherPort = await answerTo({ from: 'other-port' })
    assert.equal(otherPort.from.address, '127.0.0.1')
    assert.notEqual(otherPort.from.port, stand.port)
    assert.equal(stand.decode(otherPort.datagram).id, id)

    const otherAddress = await answerTo({ from: 'other-address' })
    assert.equal(otherAddress.from.address, '127.0.0.2')
    assert.equal(stand.decode(otherAddress.datagram).id, id)
  })

  test('a stray datagram from another port before the answer', async () => {
    await answerTo({ strayHex: '0001' }).then(({ datagram, from }) => {
      assert.equal(datagram.toString('hex'), '0001')
      assert.notEqual(from.port, stand.port)
    })
    const answer = await stand.next()
    assert.equal(answer.from.port, stand.port)
    assert.equal(stand.decode(answer.datagram).id, id)

    const stray = await answerTo({ strayText: 'stray', payloadText: 'real' })
    assert.notEqual(stray.from.port, stand.port)
    assert.deepEqual(stand.decode(stray.datagram), { id, type: 2, payload: Buffer.from('stray') })
    const real = await stand.next()
    assert.equal(real.from.port, stand.port)
    assert.equal(stand.decode(real.datagram).payload.toString(), 'real')
  })

  test('ignores what is not a request, and lists every datagram it received', async () => {
    await fetch(`${stand.control}/requests`, { method: 'DELETE' })
    await stand.setMode({ reply: 'fixed' })
    const notRequest = codec.encodePacket({ id: 21n, type: 2, payload: Buffer.alloc(0) }, stand.marker)
    const badMagic = Buffer.from(
      codec.encodePacket({ id: 22n, type: 1, payload: Buffer.alloc(0) }, stand.marker),
    )
    badMagic[0] ^= 1
    await stand.send(notRequest)
    await stand.send(badMagic)
    await stand.send(Buffer.from('short'))
    await stand.request(23n, '{}')
    assert.equal(stand.decode((await stand.next()).datagram).id, 23n)

    const requests = await (await fetch(`${stand.control}/requests`)).json()
    assert.deepEqual(
      requests.map(({ error, id: seenId }) => [error, seenId]),
      [
        ['type 2 is not a request', '0000000000000015'],
        ['wrong magic', null],
        ['shorter than the header', null],
        [null, '0000000000000017'],
      ],
    )
    assert.equal(requests[3].payload, Buffer.from('{}').toString('hex'))
    assert.match(requests[3].from, /^127\.0\.0\.1:\d+$/)
  })

  test('refuses a mode that is not valid and keeps the one it has', async () => {
    await stand.setMode({ reply: 'fixed', type: 7 })
    for (const mode of [
      { reply: 'later' },
      { type: 65536 },
      { size: 70000 },
      { payloadHex: 'abc' },
      { colour: 'red' },
      { payloadHex: '', payloadText: '' },
      [],
    ]) {
      const response = await fetch(`${stand.control}/mode`, { method: 'PUT', body: JSON.stringify(mode) })
      assert.equal(response.status, 400, JSON.stringify(mode))
      assert.ok((await response.json()).error)
    }
    assert.equal((await (await fetch(`${stand.control}/mode`)).json()).type, 7)
  })
})
