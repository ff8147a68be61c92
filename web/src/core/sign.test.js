import { createHash } from 'node:crypto'
import { expect, test } from 'vitest'
import { getSign } from './sign.js'

// The test build's salt (vite.config.js).
const SALT = 'abc123'
const md5 = (text) => createHash('md5').update(text, 'utf8').digest('hex')

test.each([
  ['the members sorted by character code, "=" removed', 'cid=7&uid=&sid=&pv=1.0&t=5', 'cid7pv1.0sidt5uid'],
  ['upper case before lower case, a prefix before its longer piece', 'b=1&B=2&a=&ab=3', 'B2aab3b1'],
  ['a value holding "=" loses it, one holding "&" splits', 'x=a=b&y=c&d', 'dxabyc'],
  ['an empty query', '', ''],
  ['text beyond ASCII digested as UTF-8', 'name=加速', 'name加速'],
])('%s', (_, query, digested) => {
  expect(getSign(query)).toBe(md5(digested + SALT))
  expect(getSign(query)).toMatch(/^[0-9a-f]{32}$/)
})
