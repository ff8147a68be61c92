import { expect, test } from 'vitest'
import { maskSecretMembers } from './secrets.js'

test('an answer logged keeps its other members and hides its secret ones', () => {
  expect(maskSecretMembers({ code: 100, uid: '10001', sid: 's-1', maskMobileNum: '138****0000' })).toEqual({
    code: 100,
    uid: '10001',
    sid: '***',
    maskMobileNum: '138****0000',
  })
  expect(maskSecretMembers({ code: 411, autoToken: 't-1', uid: '10001' })).toEqual({
    code: 411,
    autoToken: '***',
    uid: '10001',
  })
  expect(maskSecretMembers('not json')).toBe('not json')
})
