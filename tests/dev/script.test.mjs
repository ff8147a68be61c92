// The entry script explains itself: help lists every command, and an unknown command is named
// before the list. Neither installs or builds anything.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { spawnSync } from 'node:child_process'
import { fileURLToPath } from 'node:url'

const DEV = fileURLToPath(new URL('../../dev', import.meta.url))
const COMMANDS = ['run', 'test', 'check', 'format', 'sanitize', 'fuzz', 'bench', 'help']

const dev = (...args) => spawnSync(DEV, args, { encoding: 'utf8' })

test('help, -h and --help list every command with a line on what it does', () => {
  for (const asked of ['help', '-h', '--help']) {
    const { status, stdout } = dev(asked)
    assert.equal(status, 0, `the exit status of ./dev ${asked}`)
    for (const command of COMMANDS) {
      assert.match(
        stdout,
        new RegExp(`^  ${command}\\b.*\\S.*$`, 'm'),
        `the line of "${command}" in ./dev ${asked}`,
      )
    }
  }
})

test('an unknown command is named before the list, and nothing else runs', () => {
  const { status, stdout, stderr } = dev('foo')
  assert.equal(status, 2, 'the exit status of an unknown command')
  assert.equal(stdout, '', 'what an unknown command writes to standard output')
  assert.ok(stderr.startsWith("unknown command 'foo'\nusage: ./dev COMMAND"), stderr)
})
