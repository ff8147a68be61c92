import { test } from 'node:test'
import assert from 'node:assert/strict'
import { execFile } from 'node:child_process'
import { promisify } from 'node:util'
import { CLIENT, CLIENT_RELEASE } from './client.mjs'

const run = promisify(execFile)

async function importedSymbols(binary) {
  const { stdout } = await run('nm', ['-D', '--undefined-only', binary], { maxBuffer: 1 << 24 })
  return stdout
}

test('only the test build can be driven by automation', async () => {
  assert.match(await importedSymbols(CLIENT), /webkit_web_context_set_automation_allowed/)
  assert.doesNotMatch(await importedSymbols(CLIENT_RELEASE), /webkit_web_context_set_automation_allowed/)
})
