import { afterEach, describe, expect, it, vi } from 'vitest'
import { HOST_KEY, installHost } from '../testing/fakeHost.js'
import { Store, loadStore } from './store.js'

afterEach(() => {
  vi.unstubAllGlobals()
})

describe('loadStore', () => {
  it('posts the load of the path and binds the store to the rid the host gave', async () => {
    const host = installHost((cmd) => (cmd === 'plugin:store|load' ? { rid: 7 } : true))
    const store = await loadStore('.settings.dat')
    expect(store).toBeInstanceOf(Store)
    expect(store.rid).toBe(7)
    await store.has('local_prefs')
    expect(host.messages()).toStrictEqual([
      { cmd: 'plugin:store|load', args: { path: '.settings.dat' }, key: HOST_KEY },
      { cmd: 'plugin:store|has', args: { rid: 7, key: 'local_prefs' }, key: HOST_KEY },
    ])
  })

  it('rejects with the host text when the file cannot be opened', async () => {
    installHost(() => {
      throw new Error('cannot open .settings.dat: permission denied')
    })
    await expect(loadStore('.settings.dat')).rejects.toBe('cannot open .settings.dat: permission denied')
  })
})

// [method, call, posted args beyond rid, host's answer, resolved value]
const operations = [
  [
    'get',
    (s) => s.get('local_prefs'),
    { key: 'local_prefs' },
    { exists: true, value: '{"cid":"c1"}' },
    '{"cid":"c1"}',
  ],
  [
    'set',
    (s) => s.set('local_prefs', '{"cid":"c1","localPort":"12000"}'),
    { key: 'local_prefs', value: '{"cid":"c1","localPort":"12000"}' },
    null,
    undefined,
  ],
  ['has', (s) => s.has('dev_prefs'), { key: 'dev_prefs' }, false, false],
  ['delete', (s) => s.delete('dev_prefs'), { key: 'dev_prefs' }, true, true],
  ['clear', (s) => s.clear(), {}, null, undefined],
  ['reset', (s) => s.reset(), {}, null, undefined],
  ['keys', (s) => s.keys(), {}, ['local_prefs', 'dev_prefs'], ['local_prefs', 'dev_prefs']],
  ['values', (s) => s.values(), {}, ['{}', '{}'], ['{}', '{}']],
  ['entries', (s) => s.entries(), {}, [['local_prefs', '{}']], [['local_prefs', '{}']]],
  ['length', (s) => s.length(), {}, 2, 2],
  ['reload', (s) => s.reload(), {}, null, undefined],
  ['save', (s) => s.save(), {}, null, undefined],
]

describe('a store', () => {
  it.each(operations)(
    '%s posts plugin:store|%s with its own rid',
    async (operation, call, args, answer, resolved) => {
      const host = installHost(() => answer)
      // Two stores side by side: each call carries the rid of the store it was made on.
      for (const rid of [3, 9]) {
        await expect(call(new Store(rid))).resolves.toStrictEqual(resolved)
      }
      expect(host.messages()).toStrictEqual(
        [3, 9].map((rid) => ({ cmd: `plugin:store|${operation}`, args: { rid, ...args }, key: HOST_KEY })),
      )
    },
  )

  it.each(operations)('%s rejects with the host text', async (_, call) => {
    installHost(() => {
      throw new Error('no store with rid 3')
    })
    await expect(call(new Store(3))).rejects.toBe('no store with rid 3')
  })

  it.each([
    ['a present text', { exists: true, value: 'x' }, 'x'],
    ['a present null', { exists: true, value: null }, null],
    ['a present record', { exists: true, value: { a: [1] } }, { a: [1] }],
    ['an absent key', { exists: false, value: null }, undefined],
  ])('get of %s', async (_, answer, value) => {
    installHost(() => answer)
    expect(await new Store(1).get('k')).toStrictEqual(value)
  })

  it('cannot be moved to another rid', async () => {
    const host = installHost(() => null)
    const store = new Store(3)
    expect(() => {
      store.rid = 4
    }).toThrow(TypeError)
    await store.save()
    expect(host.messages()[0].args).toStrictEqual({ rid: 3 })
  })
})
