import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest'
import { installPageHost } from '../testing/fakeHost.js'

// The modules open the settings file when they load, so each test loads them anew after
// installing its host.
async function loadCommon(host) {
  vi.resetModules()
  const page = installPageHost(host)
  const { common } = await import('./common.js')
  return { common, page }
}

const UUID_V4 = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/

beforeEach(() => vi.spyOn(console, 'log').mockImplementation(() => {}))
afterEach(() => vi.restoreAllMocks())

describe('store access', () => {
  test('get gives "" for a key never written and for a stored null, and logs the key', async () => {
    const { common } = await loadCommon({ stored: { nothing: null, text: 'x' } })
    expect(await common.get('missing')).toBe('')
    expect(await common.get('nothing')).toBe('')
    expect(await common.get('text')).toBe('x')
    expect(console.log).toHaveBeenCalledWith('get key=missing')
  })

  test('set and delete save the file before they resolve', async () => {
    const { common, page } = await loadCommon()
    await common.set('k', 'v')
    expect([page.store.get('k'), page.saves()], 'the value and the saves of the file').toEqual(['v', 1])
    await common.delete('k')
    expect([page.store.has('k'), page.saves()], 'the key and the saves of the file').toEqual([false, 2])
    expect(await common.has('k')).toBe(false)
  })

  test('a store that refuses a write rejects with its text', async () => {
    const { common } = await loadCommon({
      commands: {
        'plugin:store|save': () => {
          throw new Error('disk full')
        },
      },
    })
    await expect(common.set('k', 'v')).rejects.toBe('disk full')
  })
})

describe('value tests', () => {
  test.each([
    ['', true],
    ['   ', true],
    [undefined, true],
    [null, true],
    [0, false],
    [false, false],
    [{}, false],
    [[], false],
    ['a', false],
  ])('isEmpty(%j) is %s', async (value, empty) => {
    const { common } = await loadCommon()
    expect(common.isEmpty(value)).toBe(empty)
  })

  test.each([
    [undefined, false],
    [null, false],
    [{}, false],
    [{ a: 1 }, true],
    ['', true],
    [0, true],
  ])('parseStr(%j) is %s', async (value, present) => {
    const { common } = await loadCommon()
    expect(common.parseStr(value)).toBe(present)
  })

  test('formatTime writes the local date with two-digit month and day and one blank', async () => {
    const { common } = await loadCommon()
    expect(common.formatTime(new Date(2025, 2, 7, 23, 59).getTime())).toBe('2025-03-07 ')
    expect(common.formatTime(new Date(2026, 11, 14, 0, 0).getTime())).toBe('2026-12-14 ')
  })
})

describe('device information', () => {
  const uuidEntry = (stdout) => ({
    'plugin:shell|execute': ({ program }) => {
      if (program !== 'get-uuid') throw new Error('unexpected program')
      return { code: 0, signal: null, stdout, stderr: '' }
    },
  })

  test('getUUID takes the value of a name=value output, trimmed', async () => {
    const { common } = await loadCommon({ commands: uuidEntry('UUID=  4C4C4544-0042  \r\n') })
    expect(await common.getUUID()).toBe('4C4C4544-0042')
  })

  test('getUUID makes a new random version-4 UUID each time the entry cannot run', async () => {
    const { common } = await loadCommon()
    const [first, second] = [await common.getUUID(), await common.getUUID()]
    expect(first).toMatch(UUID_V4)
    expect(second).toMatch(UUID_V4)
    expect(first).not.toBe(second)
  })

  test('initSysInfo stores sysver, uuid and platform in that order as compact JSON', async () => {
    const { common, page } = await loadCommon({
      commands: { 'plugin:os|version': '12', 'plugin:os|platform': 'linux' },
    })
    const record = await common.initSysInfo()
    expect(Object.keys(record)).toEqual(['sysver', 'uuid', 'platform'])
    expect(record.uuid).toMatch(UUID_V4)
    expect(page.store.get('dev_prefs')).toBe(`{"sysver":"12","uuid":"${record.uuid}","platform":"linux"}`)
  })

  test('initSysInfo gives its record when the store cannot save it, and says so', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {})
    const refused = () => {
      throw new Error('the store folder could not be opened')
    }
    const { common } = await loadCommon({ commands: { 'plugin:store|save': refused } })
    const record = await common.initSysInfo()
    expect(Object.keys(record)).toEqual(['sysver', 'uuid', 'platform'])
    expect(console.error).toHaveBeenCalledWith('the device information cannot be stored:', expect.anything())
  })
})

test('a settings file that cannot be opened stops the modules from loading', async () => {
  vi.resetModules()
  installPageHost({
    commands: {
      'plugin:store|load': () => {
        throw new Error('no such folder')
      },
    },
  })
  await expect(import('./common.js')).rejects.toBe('no such folder')
})
