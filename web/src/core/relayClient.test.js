import { afterEach, describe, expect, test, vi } from 'vitest'
import { installHost } from '../testing/fakeHost.js'
import { HttpRelayClient } from './relayClient.js'

const response = (overrides = {}) => ({
  status: 200,
  header: { 'content-type': 'application/json' },
  body: '{}',
  error: '',
  ...overrides,
})

// A client whose relay answers with `answer` and records what it was sent.
function relayClient(answer = () => response()) {
  const host = installHost((cmd, args) => {
    if (cmd !== 'send_http_request') throw new Error(`unexpected ${cmd}`)
    return answer(args.request)
  })
  const sent = () => host.messages().map(({ args }) => args.request)
  return { client: new HttpRelayClient(), sent }
}

afterEach(() => vi.unstubAllGlobals())

describe('dispatch', () => {
  test.each([
    [
      'get: GET, no headers, body "{}"',
      (c) => c.get('/p'),
      { url: '/p', method: 'GET', header: {}, body: '{}' },
    ],
    [
      'a lower-case method is sent upper-cased',
      (c) => c.request({ url: '/p', method: 'post' }),
      { url: '/p', method: 'POST', header: {}, body: '{}' },
    ],
    [
      'an empty method is GET',
      (c) => c.request({ url: '/p', method: '' }),
      { url: '/p', method: 'GET', header: {}, body: '{}' },
    ],
    [
      'baseURL prefixes the url',
      (c) => c.get('/p', { baseURL: 'https://h' }),
      { url: 'https://h/p', method: 'GET', header: {}, body: '{}' },
    ],
    [
      'an empty baseURL is left out',
      (c) => c.get('/p', { baseURL: '' }),
      { url: '/p', method: 'GET', header: {}, body: '{}' },
    ],
    [
      'headers are sent',
      (c) => c.get('/p', { headers: { a: 'b' } }),
      { url: '/p', method: 'GET', header: { a: 'b' }, body: '{}' },
    ],
    [
      'a text body as it is',
      (c) => c.post('/p', 'raw'),
      { url: '/p', method: 'POST', header: {}, body: 'raw' },
    ],
    [
      'an empty text body stays empty',
      (c) => c.put('/p', ''),
      { url: '/p', method: 'PUT', header: {}, body: '' },
    ],
    [
      'a record body as compact JSON',
      (c) => c.post('/p', { a: [1, 2] }),
      { url: '/p', method: 'POST', header: {}, body: '{"a":[1,2]}' },
    ],
    [
      'null, 0 and false bodies are "{}"',
      (c) => c.post('/p', 0),
      { url: '/p', method: 'POST', header: {}, body: '{}' },
    ],
    [
      'the description cannot change the method or url',
      (c) => c.delete('/p', { method: 'PUT', url: '/x' }),
      { url: '/p', method: 'DELETE', header: {}, body: '{}' },
    ],
  ])('%s', async (_, call, expected) => {
    const { client, sent } = relayClient()
    await call(client)
    expect(sent()).toEqual([expected])
  })

  test.each([
    ['a JSON body is parsed', response({ body: '{"code":100}' }), { code: 100 }, 'OK'],
    ['a body that is not JSON stays text', response({ body: 'oops' }), 'oops', 'OK'],
    ['an empty body is the empty text', response({ body: '' }), '', 'OK'],
    [
      'any status but 200 is "Error", not a failure',
      response({ status: 500, body: '{"code":1}' }),
      { code: 1 },
      'Error',
    ],
  ])('%s', async (_, answer, data, statusText) => {
    const { client } = relayClient(() => answer)
    const result = await client.get('/p')
    expect(result).toEqual({
      data,
      status: answer.status,
      statusText,
      headers: answer.header,
      config: { method: 'GET', url: '/p' },
      request: {},
    })
  })

  test("a relay failure rejects with the host's text", async () => {
    const { client } = relayClient(() => {
      throw new Error('Request failed: Could not connect')
    })
    await expect(client.get('/p')).rejects.toBe('Request failed: Could not connect')
  })
})

test('request interceptors run last-registered first, response interceptors in order', async () => {
  const { client, sent } = relayClient()
  const order = []
  const step = (name) => (value) => (order.push(name), value)
  client.interceptors.request.use(step('request 1'))
  client.interceptors.request.use(step('request 2'))
  client.interceptors.response.use(step('response 1'))
  client.interceptors.response.use(undefined, step('never'))
  client.interceptors.response.use(step('response 2'))
  await client.get('/p')
  expect(order).toEqual(['request 2', 'request 1', 'response 1', 'response 2'])
  expect(sent(), 'requests sent to the relay').toHaveLength(1)
})

test('a rejection passes through the failure handlers in order', async () => {
  const { client, sent } = relayClient()
  client.interceptors.request.use(() => Promise.reject('stopped'))
  const seen = vi.fn((error) => Promise.reject(`${error}, seen`))
  client.interceptors.response.use(undefined, seen)
  await expect(client.get('/p')).rejects.toBe('stopped, seen')
  expect(sent()).toEqual([])
})
