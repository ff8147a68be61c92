#!/usr/bin/env node
// UDP relay server stand-in.
//
// Receives request datagrams (type 1) whose payload is the JSON of an HttpRequest
// {url, method, header, body}, performs that HTTP request and answers the sender's address and
// port with one type-2 datagram whose payload is the JSON of an HttpResponse
// {status, header, body, error}. For tests it can be told to answer otherwise (see Modes).
//
// Usage:
//   node udp_relay.mjs --marker HEX [--host ADDRESS] [--port N] [mode options]
//
//   --marker HEX   the two direction-marker bytes as four hex digits; must be the client's
//                  (the build's VANTORI_UDP_MARKER)
//   --host ADDRESS address to listen on, default 127.0.0.1 (an IPv6 address such as ::1 works)
//   --port N       UDP port, default 0 (the system chooses)
//
// When ready it prints one line to standard output:
//   listening on 127.0.0.1:PORT        ([::1]:PORT for IPv6)
// Datagrams that it ignores and replies that it cannot send are reported on standard error.
// It runs until it is killed.
//
// Modes. A mode is one JSON object; every key is optional and an absent key takes its default.
// The command line sets the starting mode with the flag beside each key:
//   reply        --reply relay|fixed|none   "relay" (default): perform the request;
//                                           "fixed": answer at once with the fixed payload
//                                           (for benchmarks); "none": answer nothing
//   payloadHex   --payload-hex HEX          when given, every answer carries these bytes ("" for
//                                           an empty payload) and no HTTP request is made
//   payloadText  --payload-text TEXT        the same, given as UTF-8 text; "fixed" without
//                                           either answers with the payload
//                                           {"status":200,"header":{},"body":"","error":""}
//   type         --type N                   the answer's type, default 2 (99: server error)
//   wrongId      --wrong-id                 answer with the request's id + 1
//   wrongMagic   --wrong-magic              answer with every bit of the magic inverted
//   size         --size N                   pad the payload with spaces (counted in the
//                                           payload length) so the datagram is exactly N bytes;
//                                           an answer already longer is sent as it is
//   from         --from server|other-port|other-address
//                                           where the answer is sent from: the listening
//                                           socket (default), a new socket on another port of
//                                           the same address, or one on another loopback
//                                           address (127.0.0.2 when listening on 127.x.x.x)
//   strayHex     --stray-hex HEX            before the answer, send these bytes from another
//                                           port of the same address
//   strayText    --stray-text TEXT          before the answer, send from another port a
//                                           datagram built like the answer (same type, id and
//                                           magic) that carries this payload instead
//
// Control channel: HTTP on TCP at the same address and port number as the UDP socket.
//   GET    /mode      the current mode, every key filled in
//   PUT    /mode      replace the mode with the JSON object in the body (400 with a reason when
//                     it is not valid); answers the new mode
//   GET    /requests  the datagrams received so far, oldest first (the last 1000):
//                     [{from, datagram, error, id, type, payload}] with datagram and payload in
//                     hex, id as 16 hex digits, error null or why the datagram was ignored
//   DELETE /requests  forget them
//
// A request whose payload is not an HttpRequest is answered with type 99 and the reason; a
// request that cannot be performed with status 0 and the reason in `error`. The body of a GET
// or HEAD request is not sent. The answer's header holds the response's headers with names in
// lower case.

import dgram from 'node:dgram'
import http from 'node:http'
import net from 'node:net'
import { parseArgs } from 'node:util'
import { TYPE_SERVER_ERROR, decodePacket, encodePacket, parseMarker, HEADER_LEN } from './datagram.mjs'

const HTTP_TIMEOUT_MS = 30_000
const MAX_DATAGRAM = 65_507
const REQUEST_LOG_LIMIT = 1000
const FIXED_RESPONSE = '{"status":200,"header":{},"body":"","error":""}'

const MODE_FLAGS = {
  reply: { type: 'string' },
  'payload-hex': { type: 'string' },
  'payload-text': { type: 'string' },
  type: { type: 'string' },
  'wrong-id': { type: 'boolean' },
  'wrong-magic': { type: 'boolean' },
  size: { type: 'string' },
  from: { type: 'string' },
  'stray-hex': { type: 'string' },
  'stray-text': { type: 'string' },
}

// Checks a mode object and fills in the defaults; throws with the reason when it is not valid.
function normaliseMode(input) {
  if (input === null || typeof input !== 'object' || Array.isArray(input)) {
    throw new Error('a mode is a JSON object')
  }
  const known = [
    'reply',
    'payloadHex',
    'payloadText',
    'type',
    'wrongId',
    'wrongMagic',
    'size',
    'from',
    'strayHex',
    'strayText',
  ]
  for (const key of Object.keys(input)) {
    if (!known.includes(key)) throw new Error(`unknown mode key ${key}`)
  }
  const oneOf = (key, values, fallback) => {
    const value = input[key] ?? fallback
    if (!values.includes(value)) throw new Error(`${key} must be one of ${values.join(', ')}`)
    return value
  }
  const integer = (key, min, max, fallback) => {
    const value = input[key] ?? fallback
    if (value !== null && !(Number.isInteger(value) && value >= min && value <= max)) {
      throw new Error(`${key} must be an integer from ${min} to ${max}`)
    }
    return value
  }
  const hex = (key) => {
    const value = input[key] ?? null
    if (value !== null && !(typeof value === 'string' && /^([0-9a-fA-F]{2})*$/.test(value))) {
      throw new Error(`${key} must be bytes in hex`)
    }
    return value
  }
  const text = (key) => {
    const value = input[key] ?? null
    if (value !== null && typeof value !== 'string') throw new Error(`${key} must be a string`)
    return value
  }
  const flag = (key) => {
    const value = input[key] ?? false
    if (typeof value !== 'boolean') throw new Error(`${key} must be true or false`)
    return value
  }
  const mode = {
    reply: oneOf('reply', ['relay', 'fixed', 'none'], 'relay'),
    payloadHex: hex('payloadHex'),
    payloadText: text('payloadText'),
    type: integer('type', 0, 0xffff, 2),
    wrongId: flag('wrongId'),
    wrongMagic: flag('wrongMagic'),
    size: integer('size', HEADER_LEN, MAX_DATAGRAM, null),
    from: oneOf('from', ['server', 'other-port', 'other-address'], 'server'),
    strayHex: hex('strayHex'),
    strayText: text('strayText'),
  }
  if (mode.payloadHex !== null && mode.payloadText !== null) {
    throw new Error('give payloadHex or payloadText, not both')
  }
  if (mode.strayHex !== null && mode.strayText !== null) {
    throw new Error('give strayHex or strayText, not both')
  }
  return mode
}

function modeFromFlags(values) {
  const number = (text) => (text === undefined ? undefined : Number(text))
  const mode = {
    reply: values.reply,
    payloadHex: values['payload-hex'],
    payloadText: values['payload-text'],
    type: number(values.type),
    wrongId: values['wrong-id'],
    wrongMagic: values['wrong-magic'],
    size: number(values.size),
    from: values.from,
    strayHex: values['stray-hex'],
    strayText: values['stray-text'],
  }
  for (const key of Object.keys(mode)) if (mode[key] === undefined) delete mode[key]
  return normaliseMode(mode)
}

// The fixed payload of a mode, or null when the answer carries the relayed response.
function fixedPayload(mode) {
  if (mode.payloadHex !== null) return Buffer.from(mode.payloadHex, 'hex')
  if (mode.payloadText !== null) return Buffer.from(mode.payloadText, 'utf8')
  return mode.reply === 'fixed' ? Buffer.from(FIXED_RESPONSE, 'utf8') : null
}

function isStringMap(value) {
  return (
    value !== null &&
    typeof value === 'object' &&
    !Array.isArray(value) &&
    Object.values(value).every((entry) => typeof entry === 'string')
  )
}

function readHttpRequest(payload) {
  const request = JSON.parse(new TextDecoder('utf-8', { fatal: true }).decode(payload))
  if (request === null || typeof request !== 'object' || Array.isArray(request)) {
    throw new Error('the request is not a JSON object')
  }
  for (const key of ['url', 'method', 'body']) {
    if (typeof request[key] !== 'string') throw new Error(`${key} is missing or not a string`)
  }
  if (!isStringMap(request.header)) throw new Error('header is missing or not a map of strings')
  return request
}

// The answer to one request: {type, payload} where type is null for "the mode's type".
async function relay(payload) {
  let request
  try {
    request = readHttpRequest(payload)
  } catch (error) {
    return { type: TYPE_SERVER_ERROR, payload: Buffer.from(`invalid HttpRequest: ${error.message}`) }
  }
  let response
  try {
    const method = request.method.toUpperCase()
    const answer = await fetch(request.url, {
      method: request.method,
      headers: request.header,
      body: method === 'GET' || method === 'HEAD' ? undefined : request.body,
      signal: AbortSignal.timeout(HTTP_TIMEOUT_MS),
    })
    const header = {}
    answer.headers.forEach((value, name) => {
      header[name] = value
    })
    response = { status: answer.status, header, body: await answer.text(), error: '' }
  } catch (error) {
    const cause = error.cause?.message ? `: ${error.cause.message}` : ''
    response = { status: 0, header: {}, body: '', error: `${error.message}${cause}` }
  }
  return { type: null, payload: Buffer.from(JSON.stringify(response), 'utf8') }
}

function padded(payload, size) {
  if (size === null) return payload
  const wanted = size - HEADER_LEN
  if (payload.length >= wanted) {
    if (payload.length > wanted) {
      console.error(`answer of ${HEADER_LEN + payload.length} bytes is over the size ${size}; sent as it is`)
    }
    return payload
  }
  return Buffer.concat([payload, Buffer.alloc(wanted - payload.length, 0x20)])
}

class RelayServer {
  constructor(host, marker, mode) {
    this.host = host
    this.marker = marker
    this.setMode(mode)
    this.requests = []
    this.family = net.isIPv6(host) ? 'udp6' : 'udp4'
  }

  setMode(mode) {
    if (mode.from === 'other-address') this.otherAddress()
    this.mode = mode
    this.payload = fixedPayload(mode)
  }

  async listen(port) {
    // The control channel takes the same port number on TCP; when the system chose a UDP port
    // whose TCP twin is taken, choose again.
    for (let attempt = 0; ; attempt++) {
      this.socket = dgram.createSocket(this.family)
      this.socket.on('message', (message, from) => this.receive(message, from))
      await new Promise((resolve, reject) => {
        this.socket.once('error', reject)
        this.socket.bind(port, this.host, () => {
          this.socket.off('error', reject)
          resolve()
        })
      })
      this.socket.on('error', (error) => console.error(`socket error: ${error.message}`))
      const chosen = this.socket.address().port
      try {
        this.control = await this.listenControl(chosen)
        return chosen
      } catch (error) {
        this.socket.close()
        if (port !== 0 || error.code !== 'EADDRINUSE' || attempt >= 20) throw error
      }
    }
  }

  listenControl(port) {
    const server = http.createServer((request, response) => this.serveControl(request, response))
    return new Promise((resolve, reject) => {
      server.once('error', reject)
      server.listen(port, this.host, () => {
        server.off('error', reject)
        resolve(server)
      })
    })
  }

  async serveControl(request, response) {
    const send = (status, value) => {
      response.writeHead(status, { 'content-type': 'application/json' })
      response.end(JSON.stringify(value))
    }
    const route = `${request.method} ${request.url}`
    if (route === 'GET /mode') return send(200, this.mode)
    if (route === 'GET /requests') return send(200, this.requests)
    if (route === 'DELETE /requests') {
      this.requests = []
      return send(200, [])
    }
    if (route === 'PUT /mode') {
      const chunks = []
      for await (const chunk of request) chunks.push(chunk)
      try {
        this.setMode(normaliseMode(JSON.parse(Buffer.concat(chunks).toString('utf8'))))
      } catch (error) {
        return send(400, { error: error.message })
      }
      return send(200, this.mode)
    }
    return send(404, { error: `no such control: ${route}` })
  }

  record(entry) {
    this.requests.push(entry)
    if (this.requests.length > REQUEST_LOG_LIMIT) this.requests.shift()
  }

  async receive(message, from) {
    const sender = `${from.family === 'IPv6' ? `[${from.address}]` : from.address}:${from.port}`
    const { packet, error } = decodePacket(message, this.marker)
    const reason = error ?? (packet.type === 1 ? null : `type ${packet.type} is not a request`)
    this.record({
      from: sender,
      datagram: message.toString('hex'),
      error: reason,
      id: packet ? packet.id.toString(16).padStart(16, '0') : null,
      type: packet ? packet.type : null,
      payload: packet ? packet.payload.toString('hex') : null,
    })
    if (reason !== null) {
      console.error(`ignored a datagram from ${sender}: ${reason}`)
      return
    }
    const mode = this.mode
    if (mode.reply === 'none') return
    let type = mode.type
    let payload = this.payload
    if (payload === null) {
      const answer = await relay(packet.payload)
      payload = answer.payload
      type = answer.type ?? type
    }
    try {
      await this.answer(mode, from, packet.id, type, payload)
    } catch (failure) {
      console.error(`could not answer ${sender}: ${failure.message}`)
    }
  }

  async answer(mode, to, requestId, type, payload) {
    const id = mode.wrongId ? BigInt.asUintN(64, requestId + 1n) : requestId
    const build = (body) => {
      const datagram = encodePacket({ id, type, payload: padded(body, mode.size) }, this.marker)
      if (mode.wrongMagic) datagram.writeUInt32BE(~datagram.readUInt32BE(0) >>> 0, 0)
      return datagram
    }
    if (mode.strayHex !== null || mode.strayText !== null) {
      const stray =
        mode.strayHex !== null
          ? Buffer.from(mode.strayHex, 'hex')
          : build(Buffer.from(mode.strayText, 'utf8'))
      await this.sendFrom(this.host, stray, to)
    }
    const datagram = build(payload)
    if (mode.from === 'server') return this.send(this.socket, datagram, to)
    return this.sendFrom(mode.from === 'other-port' ? this.host : this.otherAddress(), datagram, to)
  }

  otherAddress() {
    if (!/^127\./.test(this.host)) {
      throw new Error('another address is only available when listening on 127.x.x.x')
    }
    return this.host === '127.0.0.2' ? '127.0.0.3' : '127.0.0.2'
  }

  send(socket, datagram, to) {
    return new Promise((resolve, reject) => {
      socket.send(datagram, to.port, to.address, (error) => (error ? reject(error) : resolve()))
    })
  }

  // Sends from a socket of its own on a port that the system chooses.
  async sendFrom(address, datagram, to) {
    const socket = dgram.createSocket(this.family)
    try {
      await new Promise((resolve, reject) => {
        socket.once('error', reject)
        socket.bind(0, address, resolve)
      })
      await this.send(socket, datagram, to)
    } finally {
      socket.close()
    }
  }
}

async function main() {
  const { values } = parseArgs({
    options: {
      marker: { type: 'string' },
      host: { type: 'string', default: '127.0.0.1' },
      port: { type: 'string', default: '0' },
      ...MODE_FLAGS,
    },
  })
  if (values.marker === undefined) throw new Error('--marker is required')
  const port = Number(values.port)
  if (!Number.isInteger(port) || port < 0 || port > 65535) throw new Error('--port must be 0 to 65535')
  const server = new RelayServer(values.host, parseMarker(values.marker), modeFromFlags(values))
  const chosen = await server.listen(port)
  const host = net.isIPv6(values.host) ? `[${values.host}]` : values.host
  process.stdout.write(`listening on ${host}:${chosen}\n`)
}

main().catch((error) => {
  console.error(`udp_relay: ${error.message}`)
  process.exit(2)
})
