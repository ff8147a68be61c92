// What the small stand-ins share: a listening HTTP server that prints where it listens, and a
// JSON control body reader.
import { createServer } from 'node:http'
import { pathToFileURL } from 'node:url'

const CONTROL_BODY_LIMIT = 1 << 16

/** Listens with `handler`; resolves with the server and "ADDRESS:PORT" (IPv6 in brackets). */
export async function listen(handler, host, port) {
  const server = createServer(handler)
  await new Promise((resolve, reject) => {
    server.once('error', reject)
    server.listen(port, host, resolve)
  })
  const address = server.address()
  const shown = address.family === 'IPv6' ? `[${address.address}]` : address.address
  return { server, where: `${shown}:${address.port}` }
}

/** The request's body parsed as JSON (undefined when empty); rejects with a readable reason. */
export async function readJson(request) {
  let text = ''
  for await (const chunk of request) {
    text += chunk
    if (text.length > CONTROL_BODY_LIMIT) throw new Error('the body is too large')
  }
  if (text === '') return undefined
  try {
    return JSON.parse(text)
  } catch (error) {
    throw new Error(`the body is not JSON: ${error.message}`)
  }
}

/** Runs `main` when the module is the program that node started, reporting a failure. */
export function runAsProgram(meta, name, main) {
  if (!process.argv[1] || meta.url !== pathToFileURL(process.argv[1]).href) return
  main().catch((error) => {
    console.error(`${name}: ${error.message}`)
    process.exit(2)
  })
}
