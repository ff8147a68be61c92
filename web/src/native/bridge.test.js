import { afterEach, describe, expect, it, vi } from 'vitest'
import { BRIDGE_UNAVAILABLE, COMMANDS, INVALID_COMMAND, OPERATIONS, invoke } from './bridge.js'

// A stand-in for WebKit's reply-capable message handler.
function installHost({ key = 'run-key-1', reply = () => Promise.resolve(null) } = {}) {
  const postMessage = vi.fn(reply)
  vi.stubGlobal('window', { __vantoriIpcKey: key, webkit: { messageHandlers: { ipc: { postMessage } } } })
  return postMessage
}

afterEach(() => {
  vi.unstubAllGlobals()
})

describe('invoke: the posted message', () => {
  it.each([
    ['send_http_request', { request: { method: 'GET', url: 'https://example.test/a?b=1' } }],
    ['get_a_available_port', { start: 10800 }],
    ['plugin:store|get', { key: 'token' }],
  ])('%s posts one JSON text with cmd, args and key exactly', async (cmd, args) => {
    const postMessage = installHost({ key: 'k-7f3a' })
    await invoke(cmd, args)
    expect(postMessage, 'messages posted').toHaveBeenCalledTimes(1)
    const [text] = postMessage.mock.calls[0]
    expect(typeof text).toBe('string')
    expect(text).toBe(JSON.stringify({ cmd, args, key: 'k-7f3a' }))
    expect(JSON.parse(text)).toStrictEqual({ cmd, args, key: 'k-7f3a' })
  })

  it('defaults args to an empty object', async () => {
    const postMessage = installHost()
    await invoke(COMMANDS.get_exe_path)
    expect(JSON.parse(postMessage.mock.calls[0][0])).toStrictEqual({
      cmd: 'get_exe_path',
      args: {},
      key: 'run-key-1',
    })
  })

  it('reads the key at each call, not once at import', async () => {
    const postMessage = installHost({ key: 'first' })
    await invoke('safe_quit')
    window.__vantoriIpcKey = 'second'
    await invoke('safe_quit')
    expect(postMessage.mock.calls.map(([text]) => JSON.parse(text).key)).toEqual(['first', 'second'])
  })
})

describe('invoke: the reply', () => {
  it.each([
    ['an object', { status: 200, body: 'ok' }],
    ['an array', [1, 'two', null]],
    ['a string', 'C:\\Vantori\\Vantori加速器.exe'],
    ['a number', 10801],
    ['false', false],
    ['null', null],
  ])('resolves with the result value unchanged: %s', async (_, value) => {
    installHost({ reply: () => Promise.resolve(value) })
    const result = await invoke('fetch_data')
    expect(result).toBe(value)
  })

  it.each([
    ['an Error', new Error('request timed out'), 'request timed out'],
    ['an Error subclass', new TypeError('bad args: missing "request"'), 'bad args: missing "request"'],
    ['an Error with non-ASCII text', new Error('端口无效'), '端口无效'],
    ['a bare string', 'unknown command', 'unknown command'],
  ])('rejects with the plain error text when the host rejects with %s', async (_, reason, text) => {
    installHost({ reply: () => Promise.reject(reason) })
    const failure = await invoke('udp_check').catch((e) => e)
    expect(failure).toBe(text)
  })

  it('rejects with the plain text when postMessage throws instead of returning a promise', async () => {
    installHost({
      reply: () => {
        throw new Error('message handler gone')
      },
    })
    await expect(invoke('safe_quit')).rejects.toBe('message handler gone')
  })
})

describe('invoke: refused before anything is posted', () => {
  it.each([
    ['no window at all', undefined],
    ['no webkit object', {}],
    ['no message handlers', { webkit: {} }],
    ['no ipc handler', { webkit: { messageHandlers: {} } }],
    ['an ipc handler without postMessage', { webkit: { messageHandlers: { ipc: {} } } }],
  ])('rejects with the unavailable-bridge text when there is %s', async (_, fakeWindow) => {
    vi.stubGlobal('window', fakeWindow)
    await expect(invoke('safe_quit')).rejects.toBe(BRIDGE_UNAVAILABLE)
  })

  it.each([[undefined], [''], [42], [null]])('rejects command name %j without posting', async (cmd) => {
    const postMessage = installHost()
    await expect(invoke(cmd)).rejects.toBe(INVALID_COMMAND)
    expect(postMessage).not.toHaveBeenCalled()
  })

  it('names the bridge in the unavailable text', () => {
    expect(BRIDGE_UNAVAILABLE).toMatch(/native bridge is unavailable/i)
  })
})

describe('COMMANDS', () => {
  it('lists exactly the seven host commands, each under its own name, and cannot be changed', () => {
    expect(Object.keys(COMMANDS).sort()).toEqual([
      'fetch_data',
      'get_a_available_port',
      'get_exe_path',
      'safe_quit',
      'send_http_request',
      'send_udp_request',
      'udp_check',
    ])
    for (const [key, name] of Object.entries(COMMANDS)) expect(name).toBe(key)
    expect(Object.isFrozen(COMMANDS)).toBe(true)
  })
})

describe('OPERATIONS', () => {
  it('names exactly the facility operations the page calls, as plugin:<facility>|<operation>', () => {
    const names = Object.values(OPERATIONS).flatMap((operations) => Object.values(operations))
    expect(names.sort()).toEqual(
      [
        'plugin:notification|notify',
        'plugin:os|platform',
        'plugin:os|version',
        'plugin:process|exit',
        'plugin:process|restart',
        'plugin:shell|execute',
        'plugin:shell|kill',
        'plugin:shell|open',
        'plugin:shell|spawn',
        ...[
          'clear',
          'delete',
          'entries',
          'get',
          'has',
          'keys',
          'length',
          'load',
          'reload',
          'reset',
          'save',
          'set',
          'values',
        ].map((operation) => `plugin:store|${operation}`),
      ].sort(),
    )
    for (const [facility, operations] of Object.entries(OPERATIONS)) {
      for (const [operation, name] of Object.entries(operations))
        expect(name).toBe(`plugin:${facility}|${operation}`)
      expect(Object.isFrozen(operations)).toBe(true)
    }
    expect(Object.isFrozen(OPERATIONS)).toBe(true)
  })
})
