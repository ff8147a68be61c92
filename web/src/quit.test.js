import { afterEach, beforeEach, expect, test, vi } from 'vitest'
import { installHost } from './native/fakeHost.js'
import { onExit } from './quit.js'

let order

// A host where sysproxy runs (or cannot be started); what happens, in order, goes to `order`,
// with the quit's own console line.
function quitHost({ sysproxyFails = false } = {}) {
  installHost((cmd, args) => {
    if (cmd === 'get_exe_path') return '/opt/vantori/Vantori加速器'
    if (cmd === 'plugin:shell|execute') {
      order.push(['sysproxy', ...args.args, args.options.cwd])
      if (sysproxyFails) throw new Error('sysproxy cannot be started')
      return { code: 0, signal: null, stdout: '', stderr: '' }
    }
    if (cmd === 'safe_quit') order.push(['safe_quit'])
    return null
  })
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
  quitHost()
  await onExit()
  expect(order).toEqual([['sysproxy', 'set', '1', '', '', '/opt/vantori'], ['after disableProxy'], ['safe_quit']])
})

test('the stop hook is awaited between clearing the proxy and quitting', async () => {
  quitHost()
  window.stopSpeed = async () => {
    await new Promise((resolve) => setTimeout(resolve, 10))
    order.push(['stopSpeed'])
  }
  await onExit()
  expect(order.map(([step]) => step)).toEqual(['sysproxy', 'stopSpeed', 'after disableProxy', 'safe_quit'])
})

test('a stop hook that fails is logged and the client still quits', async () => {
  quitHost()
  window.stopSpeed = async () => { throw new Error('stuck') }
  await onExit()
  expect(order.at(-1)).toEqual(['safe_quit'])
  expect(console.error).toHaveBeenCalledWith('stopSpeed failed:', new Error('stuck'))
})

test('a sysproxy that cannot run is logged and the quit goes on', async () => {
  quitHost({ sysproxyFails: true })
  await onExit()
  expect(order.map(([step]) => step)).toEqual(['sysproxy', 'after disableProxy', 'safe_quit'])
  expect(console.log).toHaveBeenCalledWith('disableProxy=', 'sysproxy cannot be started')
})
