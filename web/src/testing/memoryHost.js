// The host in the page's tests, shared by the Vitest suite (fakeHost.js) and the browser tests
// (tests/browser/support): an in-memory settings store and the system's facts. Plain JavaScript
// that Node runs as it is; the page never imports it.

export const EXE_PATH = '/opt/vantori/Vantori加速器'

/**
 * A host whose settings store is `store` (a Map) seeded with `stored` ({key: value}). `bridge`
 * maps a command or facility operation to its answer, a function (args, call) or a value;
 * `commands` adds to it or replaces its answers. The system is "linux" "12" and the executable
 * EXE_PATH unless `commands` says otherwise. `saves()` counts the store's saves.
 */
export function memoryHost({ stored = {}, commands = {} } = {}) {
  const store = new Map(Object.entries(stored))
  let saves = 0
  const bridge = {
    'plugin:store|load': () => ({ rid: 1 }),
    'plugin:store|get': ({ key }) => ({ exists: store.has(key), value: store.get(key) ?? null }),
    'plugin:store|set': ({ key, value }) => {
      store.set(key, value)
      return null
    },
    'plugin:store|has': ({ key }) => store.has(key),
    'plugin:store|delete': ({ key }) => store.delete(key),
    'plugin:store|save': () => {
      saves++
      return null
    },
    'plugin:os|version': '12',
    'plugin:os|platform': 'linux',
    get_exe_path: EXE_PATH,
    ...commands,
  }
  return { store, bridge, saves: () => saves }
}

/**
 * What `bridge` answers to the call of `cmd`: a function's result (or what it throws), a value
 * as it is. A command it does not hold is refused, as the host refuses an unknown one.
 */
export function answerCall(bridge, cmd, args, call) {
  if (!Object.hasOwn(bridge, cmd)) throw new Error(`unknown command ${cmd}`)
  const answer = bridge[cmd]
  return typeof answer === 'function' ? answer(args, call) : answer
}
