#!/usr/bin/env node
// Time-stamp service stand-in: answers GET /timestamp.php?t=... with the current time in
// milliseconds since 1970 as plain decimal text, the way the public service does.
//
// Usage:
//   node timestamp.mjs [--host ADDRESS] [--port N] [--offset-ms N]
//
//   --offset-ms N   answer a clock that runs N ms ahead (negative: behind), default 0
//
// When ready it prints "listening on ADDRESS:PORT" to standard output.
// Control: PUT /control/clock {offsetMs} changes the offset.
import { parseArgs } from 'node:util'
import { listen, readJson, runAsProgram } from '../common/http_service.mjs'

export function timestampService({ offsetMs = 0 } = {}) {
  const state = { offsetMs }
  return async (request, response) => {
    const path = new URL(request.url ?? '/', 'http://x').pathname
    try {
      if (request.method === 'GET' && path === '/timestamp.php') {
        response.writeHead(200, { 'content-type': 'text/plain; charset=utf-8' })
        return response.end(String(Date.now() + state.offsetMs))
      }
      if (request.method === 'PUT' && path === '/control/clock') {
        const body = await readJson(request)
        if (!Number.isFinite(body?.offsetMs)) throw new Error('offsetMs must be a number')
        state.offsetMs = body.offsetMs
        return response.writeHead(200).end('{}')
      }
      response.writeHead(404).end()
    } catch (error) {
      response.writeHead(400, { 'content-type': 'text/plain; charset=utf-8' }).end(error.message)
    }
  }
}

async function main() {
  const { values } = parseArgs({
    options: {
      host: { type: 'string', default: '127.0.0.1' },
      port: { type: 'string', default: '0' },
      'offset-ms': { type: 'string', default: '0' },
    },
  })
  const handler = timestampService({ offsetMs: Number(values['offset-ms']) })
  const { where } = await listen(handler, values.host, Number(values.port))
  console.log(`listening on ${where}`)
}

runAsProgram(import.meta, 'time-stamp stand-in', main)
