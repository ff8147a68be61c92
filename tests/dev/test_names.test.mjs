// ./dev test NAME against a checkout of the test's own (checkout.mjs): a name that only tests of
// the further steps hold points at the command that runs them, and nothing runs.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { existsSync } from 'node:fs'
import { join } from 'node:path'
import { checkout } from './checkout.mjs'

// The test list's names, each with its label: that of ./dev test's own tests is none.
const TESTS = {
  web_unit: '',
  fuzz_fuzz_decode_packet: 'fuzz',
  native_tests_sanitized: 'sanitize',
}

const CASES = [
  {
    name: 'fuzz_decode',
    says: "'fuzz_decode' is in the names of tests that ./dev fuzz runs (fuzz_fuzz_decode_packet)",
  },
  {
    name: 'Sanitized',
    says: "'Sanitized' is in the names of tests that ./dev sanitize runs (native_tests_sanitized)",
  },
  { name: 'no_such_test', says: "No test's name holds 'no_such_test'; nothing was run." },
]

for (const { name, says } of CASES) {
  test(`./dev test ${name} says where its tests are, and runs none`, async (t) => {
    const tree = checkout({ tests: TESTS })
    t.after(() => tree.close())

    const { status, stderr } = await tree.start('test', 'web_unit', name).ended

    assert.equal(status, 1, `the exit status; it said:\n${stderr}`)
    assert.ok(stderr.includes(says), `what it says:\n${stderr}`)
    for (const listed of Object.keys(TESTS)) {
      assert.ok(!existsSync(join(tree.build, `ran-${listed}`)), `${listed} did not run`)
    }
  })
}
