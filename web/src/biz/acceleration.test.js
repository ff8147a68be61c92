import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest'
import {
  LOCAL_PROXY_PID as OURS,
  RESERVED_AROUND_DEFAULT,
  companionCommands,
} from '../testing/companionsHost.js'
import { installPageHost } from '../testing/fakeHost.js'
import { CLEAR_PROXY_ARGS } from './desktopProxy.js'

let host
let ran

// A host with the companions and tools (companionsHost.js), and `local_prefs` as stored; what ran
// outside the page, in order, goes to `ran`. `reserved` lists a range that holds 1082.
function accelerationHost({ localPrefs = '{}', reserved = false, ...companions } = {}) {
  ran = []
  host = installPageHost({
    stored: { local_prefs: localPrefs },
    commands: companionCommands(ran, { reserved: reserved ? RESERVED_AROUND_DEFAULT : '', ...companions }),
  })
}

async function load(options) {
  accelerationHost(options)
  vi.resetModules()
  return import('./acceleration.js')
}

// Starts acceleration and lets its 2000 ms wait for the local proxy pass.
async function started(acceleration, lost = vi.fn()) {
  const outcome = acceleration.startAcceleration({ s: '10.0.0.1' }, lost)
  await vi.advanceTimersByTimeAsync(2000)
  return outcome
}

const CLEAR = ['sysproxy', ...CLEAR_PROXY_ARGS]
const setOn = (port) => ['sysproxy', 'set', '2', `127.0.0.1:${port}`, expect.any(String)]
// sysproxy's runs as "sysproxy 1" (the clearing) and "sysproxy 2" (the setting)
const step = ([what, ...args]) => (what === 'sysproxy' ? `${what} ${args[1] === '2' ? 2 : 1}` : what)
const steps = () => ran.map(step)

beforeEach(() => {
  vi.useFakeTimers()
  vi.spyOn(console, 'log').mockImplementation(() => {})
})
afterEach(() => {
  vi.useRealTimers()
  vi.unstubAllGlobals()
  vi.restoreAllMocks()
})

describe('a start', () => {
  test.each([
    ['no stored port', '{}', '1082'],
    ['a stored port', '{"localPort":"12000"}', '12000'],
    ['the text "0"', '{"localPort":"0"}', '1082'],
    ['the text "00"', '{"localPort":"00"}', '1082'],
  ])(
    'with %s: one port for the check, the local proxy, the desktop proxy and the state',
    async (_, prefs, port) => {
      const acceleration = await load({ localPrefs: prefs })
      expect(await started(acceleration)).toBe('started')
      const [, program, ...args] = ran.find(([what]) => what === 'spawn')
      expect([program, args[args.indexOf('-l') + 1]]).toEqual(['radazaz', port])
      expect(ran.at(-1)).toEqual(setOn(port))
      expect(acceleration.acceleration.port).toBe(port)
      await vi.waitFor(() => expect(JSON.parse(host.store.get('local_prefs')).spProc).toEqual({ pid: OURS }))
    },
  )

  test('a reserved port: no local proxy, and nothing runs', async () => {
    const acceleration = await load({ reserved: true })
    expect(await started(acceleration)).toBe('reserved')
    expect(steps()).toEqual(['excludedportrange'])
    expect(acceleration.acceleration.port).toBeNull()
  })

  test('a desktop proxy that cannot be set: a failed start, nothing running and nothing stored', async () => {
    const acceleration = await load({ set2: { code: 1, signal: null } })
    expect(await started(acceleration)).toBe('failed')
    expect(ran.slice(-3)).toEqual([['notify', '启动失败!'], ['kill', OURS], CLEAR])
    expect(acceleration.acceleration.port).toBeNull()
    expect(host.store.get('local_prefs')).toBe('{}')
  })

  test('a local proxy that ends by itself: the desktop proxy put back, then the loss reported', async () => {
    const acceleration = await load()
    const lost = vi.fn(() => ran.push(['lost']))
    await started(acceleration, lost)
    ran.length = 0
    host.emit('shell-child-ended', { pid: OURS, code: null, signal: 9 })
    await vi.waitFor(() => expect(lost).toHaveBeenCalledOnce())
    expect(ran).toEqual([CLEAR, ['lost']])
    expect(acceleration.acceleration.port).toBeNull()
  })
})

describe('a stop', () => {
  test('with nothing running runs nothing', async () => {
    const acceleration = await load()
    await acceleration.stopAcceleration()
    expect(ran).toEqual([])
  })

  test('of a running acceleration: the desktop proxy cleared and its proxy ended; no loss', async () => {
    const acceleration = await load()
    const lost = vi.fn()
    await started(acceleration, lost)
    ran.length = 0
    await acceleration.stopAcceleration()
    expect(ran).toEqual([CLEAR, ['kill', OURS], ['find-radazaz']])
    expect(acceleration.acceleration.port).toBeNull()
    host.emit('shell-child-ended', { pid: OURS, code: null, signal: 9 })
    await vi.advanceTimersByTimeAsync(100)
    expect(lost).not.toHaveBeenCalled()
  })

  const STOPPED_AFTER_START = ['sysproxy 2', 'sysproxy 1', 'kill', 'find-radazaz', 'stopped']
  test.each([
    ['during the wait for the local proxy', 1000, { code: 0, signal: null }, STOPPED_AFTER_START],
    ['while the desktop proxy is being set', 2000, { code: 0, signal: null }, STOPPED_AFTER_START],
    [
      'of a start that then fails',
      1000,
      { code: 1, signal: null },
      ['sysproxy 2', 'notify', 'kill', 'sysproxy 1', 'stopped'],
    ],
  ])('asked %s waits for the start, then leaves nothing behind', async (_, askAt, set2, tail) => {
    let release
    const acceleration = await load({ set2, setGate: new Promise((resolve) => (release = resolve)) })
    const start = acceleration.startAcceleration({}, vi.fn())
    await vi.advanceTimersByTimeAsync(askAt)
    const stop = acceleration.stopAcceleration().then(() => ran.push(['stopped']))
    await vi.advanceTimersByTimeAsync(2000)
    expect(steps().at(-1), 'the last step before set 2 has ended').toBe('sysproxy 2')
    release()
    await Promise.all([start, stop])
    expect(steps().slice(steps().lastIndexOf('sysproxy 2'))).toEqual(tail)
    expect(acceleration.acceleration.port).toBeNull()
  })

  test('two stops asked together share one', async () => {
    const acceleration = await load()
    await started(acceleration)
    ran.length = 0
    await Promise.all([acceleration.stopAcceleration(), acceleration.stopAcceleration()])
    expect(ran.filter(([what]) => what === 'kill')).toEqual([['kill', OURS]])
  })
})
