import { expect, test } from 'vitest'
import { ANSWER_CODE } from './answer.js'
import { maskSecretMembers } from './secrets.js'

test('an answer logged keeps its other members and hides its secret ones', () => {
  expect(
    maskSecretMembers({ code: ANSWER_CODE.OK, uid: '10001', sid: 's-1', maskMobileNum: '138****0000' }),
  ).toEqual({
    code: ANSWER_CODE.OK,
    uid: '10001',
    sid: '***',
    maskMobileNum: '138****0000',
  })
  expect(maskSecretMembers({ code: ANSWER_CODE.DEVICE_LIMIT, autoToken: 't-1', uid: '10001' })).toEqual({
    code: ANSWER_CODE.DEVICE_LIMIT,
    autoToken: '***',
    uid: '10001',
  })
  expect(maskSecretMembers('not json')).toBe('not json')
})
