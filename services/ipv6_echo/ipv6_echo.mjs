#!/usr/bin/env node
// IPv6 echo service stand-in: answers GET /, /ip and /plain with the caller's IPv6 address as
// plain text, written in full as eight groups (the client accepts no shortened form). Pages
// fetch it from another origin, so every answer allows any origin.
//
// Usage:
//   node ipv6_echo.mjs [--host ADDRESS] [--port N]
//
// --host defaults to ::1. When ready it prints "listening on [ADDRESS]:PORT"; on a machine
// without an IPv6 loopback it prints why it cannot listen and exits with 0, so that the
// client's probe meets no service, as it would on a network without IPv6.
//
// Control: PUT /control/answers {PATH: TEXT | null, ...} answers PATH with TEXT instead of the
// address (null: status 503); an empty object goes back to echoing.
import { parseArgs } from 'node:util'
import { isIPv4 } from 'node:net'
import { listen, readJson, runAsProgram } from '../common/http_service.mjs'

const ECHO_PATHS = new Set(['/', '/ip', '/plain'])
const CORS = { 'access-control-allow-origin': '*' }

/** The eight groups of an IPv6 address, each without leading zeros. */
export function fullIPv6(address) {
  let text = address.replace(/%.*$/, '')
  const dotted = text.lastIndexOf(':') >= 0 ? text.slice(text.lastIndexOf(':') + 1) : ''
  if (isIPv4(dotted)) {
    const [a, b, c, d] = dotted.split('.').map(Number)
    text = text.slice(0, -dotted.length) + ((a << 8) | b).toString(16) + ':' + ((c << 8) | d).toString(16)
  }
  const [head, tail] = text.includes('::') ? text.split('::') : [text, undefined]
  const left = head ? head.split(':') : []
  const right = tail ? tail.split(':') : []
  const missing = tail === undefined ? 0 : 8 - left.length - right.length
  return [...left, ...Array(missing).fill('0'), ...right]
    .map((group) => parseInt(group, 16).toString(16))
    .join(':')
}

export function echoService() {
  let answers = {}
  return async (request, response) => {
    const path = new URL(request.url ?? '/', 'http://x').pathname
    if (request.method === 'PUT' && path === '/control/answers') {
      try {
        answers = (await readJson(request)) ?? {}
        return response.writeHead(200).end('{}')
      } catch (error) {
        return response.writeHead(400).end(error.message)
      }
    }
    if (request.method !== 'GET' || !ECHO_PATHS.has(path)) return response.writeHead(404, CORS).end()
    if (Object.hasOwn(answers, path) && answers[path] === null) return response.writeHead(503, CORS).end()
    const text = Object.hasOwn(answers, path)
      ? String(answers[path])
      : fullIPv6(request.socket.remoteAddress ?? '')
    response.writeHead(200, { ...CORS, 'content-type': 'text/plain; charset=utf-8' })
    response.end(text + '\n')
  }
}

async function main() {
  const { values } = parseArgs({
    options: { host: { type: 'string', default: '::1' }, port: { type: 'string', default: '0' } },
  })
  try {
    const { where } = await listen(echoService(), values.host, Number(values.port))
    console.log(`listening on ${where}`)
  } catch (error) {
    console.log(`not listening: ${values.host} cannot be used here (${error.code ?? error.message})`)
  }
}

runAsProgram(import.meta, 'IPv6 echo stand-in', main)
