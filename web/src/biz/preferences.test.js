import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest'
import { installPageHost } from '../testing/fakeHost.js'

async function load(stored = {}) {
  vi.resetModules()
  const page = installPageHost({ stored })
  const preferences = await import('./preferences.js')
  const { appConfig } = await import('../core/appConfig.js')
  const sets = () => page.messages().filter(({ cmd }) => cmd === 'plugin:store|set')
  return { ...preferences, appConfig, page, sets }
}

beforeEach(() => vi.spyOn(console, 'log').mockImplementation(() => {}))
afterEach(() => vi.restoreAllMocks())

describe('reading', () => {
  test('with nothing stored: an empty record, a first run, and a remove that writes nothing', async () => {
    const prefs = await load()
    expect(await prefs.getLocalPrefs()).toEqual({})
    expect(await prefs.fistRun()).toBe(true)
    await prefs.removeFromLocalPrefs(['uid'])
    expect(prefs.sets()).toEqual([])
  })

  test('a stored "{}" is an empty record and a first run until setRunned has resolved', async () => {
    const prefs = await load({ local_prefs: '{}' })
    expect(await prefs.getLocalPrefs()).toEqual({})
    expect(await prefs.fistRun()).toBe(true)
    await prefs.setRunned()
    expect(await prefs.fistRun()).toBe(false)
    expect(prefs.page.store.get('local_prefs')).toBe('{"runned":"true"}')
  })

  const nested = (depth) => '{"a":'.repeat(depth) + '1' + '}'.repeat(depth)
  const NOT_RECORDS = [
    ['text that is not JSON', 'not json'],
    ['a number', '5'],
    ['null', 'null'],
    ['an array', '[1,2]'],
    ['an object nested 501 levels deep', nested(501)],
    ['arrays nested 200000 levels deep', '['.repeat(200000) + ']'.repeat(200000)],
  ]

  test.each(NOT_RECORDS)(
    'a stored local_prefs that is %s counts as absent, with one error line, until a write replaces it',
    async (_, text) => {
      const prefs = await load({ local_prefs: text })
      vi.spyOn(console, 'error').mockImplementation(() => {})
      expect(await prefs.getLocalPrefs()).toEqual({})
      expect(console.error.mock.calls).toEqual([['the stored local_prefs is not a record; taken as absent']])
      expect(await prefs.fistRun()).toBe(true)
      await prefs.removeFromLocalPrefs(['a'])
      expect(prefs.page.store.get('local_prefs')).toBe(text)
      await prefs.updateLocalPrefs('a', 1)
      expect(prefs.page.store.get('local_prefs')).toBe('{"a":1}')
    },
  )

  test.each(NOT_RECORDS)('a stored dev_prefs that is %s is made afresh', async (_, text) => {
    const prefs = await load({ dev_prefs: text })
    vi.spyOn(console, 'error').mockImplementation(() => {})
    const created = await prefs.getDevInfo()
    expect(created.uuid).toMatch(/^[0-9a-f-]{36}$/)
    expect(JSON.parse(prefs.page.store.get('dev_prefs'))).toEqual(created)
    expect(console.error).toHaveBeenCalledWith('the stored dev_prefs is not a record; taken as absent')
  })

  test.each([
    ['nested 500 levels deep', nested(500)],
    ['with an escaped quote and brackets inside its texts', `{"a":"\\\"${'[{'.repeat(600)}"}`],
  ])('a stored record %s is read', async (_, text) => {
    const prefs = await load({ local_prefs: text })
    expect(await prefs.getLocalPrefs()).toEqual(JSON.parse(text))
  })

  test('getDevInfo creates dev_prefs once and reads it afterwards', async () => {
    const prefs = await load()
    prefs.page.postMessage.mockClear()
    const created = await prefs.getDevInfo()
    expect(created.uuid).toMatch(/^[0-9a-f-]{36}$/)
    expect(await prefs.getDevInfo()).toEqual(created)
    const platformCalls = prefs.page.messages().filter(({ cmd }) => cmd === 'plugin:os|platform')
    expect(platformCalls, 'platform queries').toHaveLength(1)
  })
})

describe('writing', () => {
  test('a merge keeps existing members in place and appends new ones in the given order', async () => {
    const prefs = await load({ local_prefs: '{"cid":"c1","saveType":1,"versionCode":106}' })
    await prefs.updateLocalPrefsWithObject({ localPort: '12000' })
    expect(prefs.page.store.get('local_prefs')).toBe(
      '{"cid":"c1","saveType":1,"versionCode":106,"localPort":"12000"}',
    )
    await prefs.updateLocalPrefsWithObject({ spProc: { pid: 7 }, cid: 'c2' })
    expect(prefs.page.store.get('local_prefs')).toBe(
      '{"cid":"c2","saveType":1,"versionCode":106,"localPort":"12000","spProc":{"pid":7}}',
    )
  })

  test('the first write stores the record as given; a member set to undefined disappears', async () => {
    const prefs = await load()
    await prefs.updateLocalPrefsWithObject({ cid: 'c1', day: 3 })
    await prefs.updateLocalPrefs('day', undefined)
    expect(prefs.page.store.get('local_prefs')).toBe('{"cid":"c1"}')
  })

  test('two merges and a remove started together are all kept', async () => {
    const prefs = await load({ local_prefs: '{"cid":"c1","uid":"u"}' })
    await Promise.all([
      prefs.updateLocalPrefs('a', 1),
      prefs.updateLocalPrefsWithObject({ b: 2 }),
      prefs.removeFromLocalPrefs(['uid']),
    ])
    expect(JSON.parse(prefs.page.store.get('local_prefs'))).toEqual({ cid: 'c1', a: 1, b: 2 })
  })

  test('a failed write does not stop the writes queued after it', async () => {
    const prefs = await load({ local_prefs: '{}' })
    let refuse = true
    prefs.page.postMessage.mockImplementation(async (text) => {
      const { cmd, args } = JSON.parse(text)
      if (cmd === 'plugin:store|save' && refuse) {
        refuse = false
        throw new Error('disk full')
      }
      if (cmd === 'plugin:store|get') return { exists: true, value: prefs.page.store.get(args.key) }
      if (cmd === 'plugin:store|set') return void prefs.page.store.set(args.key, args.value)
      return null
    })
    const results = await Promise.allSettled([prefs.updateLocalPrefs('a', 1), prefs.updateLocalPrefs('b', 2)])
    expect(results.map(({ status }) => status)).toEqual(['rejected', 'fulfilled'])
    expect(JSON.parse(prefs.page.store.get('local_prefs'))).toEqual({ a: 1, b: 2 })
  })
})
