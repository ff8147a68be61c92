import { afterEach, beforeEach, expect, test, vi } from 'vitest'
import { installPageHost } from '../testing/fakeHost.js'
import { CLEAR_PROXY_ARGS } from './desktopProxy.js'

let order

// A page whose host runs sysproxy (or cannot start it); what happens, in order, goes to
// `order`, with the quit's own console line. Gives the page's quit hook.
// `storeNeverOpens` leaves the settings file's load unanswered.
async function quitHost({ sysproxyFails = false, storeNeverOpens = false } = {}) {
  installPageHost({
    commands: {
      ...(storeNeverOpens && { 'plugin:store|load': () => new Promise(() => {}) }),
      'plugin:shell|execute': ({ args, options }) => {
        order.push(['sysproxy', ...args, options.cwd])
        if (sysproxyFails) throw new Error('sysproxy cannot be started')
        return { code: 0, signal: null, stdout: '', stderr: '' }
      },
      safe_quit: () => void order.push(['safe_quit']),
    },
  })
  vi.resetModules()
  return (await import('./quit.js')).onExit
}

beforeEach(() => {
  order = []
  vi.spyOn(console, 'log').mockImplementation((text) => text === 'after disableProxy' && order.push([text]))
  vi.spyOn(console, 'error').mockImplementation(() => {})
})
afterEach(() => {
  vi.unstubAllGlobals()
  vi.restoreAllMocks()
})

test('before the acceleration page was shown: clear the proxy, log, quit', async () => {
  const onExit = await quitHost()
  await onExit()
  expect(order).toEqual([
    ['sysproxy', ...CLEAR_PROXY_ARGS, '/opt/vantori'],
    ['after disableProxy'],
    ['safe_quit'],
  ])
})

test('the stop hook is awaited between clearing the proxy and quitting', async () => {
  const onExit = await quitHost()
  window.stopSpeed = async () => {
    await new Promise((resolve) => setTimeout(resolve, 10))
    order.push(['stopSpeed'])
  }
  await onExit()
  expect(order.map(([step]) => step)).toEqual(['sysproxy', 'stopSpeed', 'after disableProxy', 'safe_quit'])
})

test('a stop hook that fails is logged and the client still quits', async () => {
  const onExit = await quitHost()
  window.stopSpeed = async () => {
    throw new Error('stuck')
  }
  await onExit()
  expect(order.at(-1)).toEqual(['safe_quit'])
  expect(console.error).toHaveBeenCalledWith('stopSpeed failed:', new Error('stuck'))
})

test('a sysproxy that cannot run is logged and the quit goes on', async () => {
  const onExit = await quitHost({ sysproxyFails: true })
  await onExit()
  expect(order.map(([step]) => step)).toEqual(['sysproxy', 'after disableProxy', 'safe_quit'])
  expect(console.log).toHaveBeenCalledWith('disableProxy=', 'sysproxy cannot be started')
})

test('the quit needs no settings: with a settings file that never opens it still clears and quits', async () => {
  const onExit = await quitHost({ storeNeverOpens: true })
  await onExit()
  expect(order.map(([step]) => step)).toEqual(['sysproxy', 'after disableProxy', 'safe_quit'])
})
