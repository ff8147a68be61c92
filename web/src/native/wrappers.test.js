import { afterEach, describe, expect, it, vi } from 'vitest'
import { HOST_KEY, installHost } from '../testing/fakeHost.js'
import * as commands from './commands.js'
import * as shell from './shell.js'
import * as notification from './notification.js'
import * as os from './os.js'
import * as processFacility from './process.js'

afterEach(() => {
  vi.unstubAllGlobals()
})

const request = {
  url: 'https://api.example.test/srv/qxExpire?cid=1&sign=ab',
  method: 'GET',
  header: {},
  body: '{}',
}
const response = {
  status: 200,
  header: { 'content-type': 'application/json' },
  body: '{"code":100}',
  error: '',
}
const output = { code: 0, signal: null, stdout: '映像名称: radazaz.exe\r\n', stderr: '' }
const bypass = '"localhost,127.*,10.*,192.168.*"'

// [what, call, posted cmd, posted args, host's answer, resolved value]
// The names and keys are written out here, not taken from bridge.js, so a slip in
// the one list there shows up as a mismatch with the agreed contract.
const calls = [
  ['safeQuit', () => commands.safeQuit(), 'safe_quit', {}, null, null],
  [
    'getExePath',
    () => commands.getExePath(),
    'get_exe_path',
    {},
    '/opt/vantori/Vantori加速器',
    '/opt/vantori/Vantori加速器',
  ],
  [
    'getAAvailablePort',
    () => commands.getAAvailablePort(10800, 10900),
    'get_a_available_port',
    { start: 10800, end: 10900 },
    10801,
    10801,
  ],
  [
    'udpCheck',
    () => commands.udpCheck('127.0.0.1', 9),
    'udp_check',
    { host: '127.0.0.1', port: 9 },
    true,
    true,
  ],
  [
    'fetchData',
    () => commands.fetchData(1743046046446),
    'fetch_data',
    { t: 1743046046446 },
    '1743046046',
    '1743046046',
  ],
  [
    'sendHttpRequest',
    () => commands.sendHttpRequest(request),
    'send_http_request',
    { request },
    response,
    response,
  ],
  [
    'sendUdpRequest',
    () => commands.sendUdpRequest('127.0.0.1:7000', request),
    'send_udp_request',
    { serverAddr: '127.0.0.1:7000', httpRequest: request },
    response,
    response,
  ],
  [
    'shell execute of an entry with options',
    () => shell.execute('find-radazaz', [], { sidecar: false, encoding: 'gbk' }),
    'plugin:shell|execute',
    { program: 'find-radazaz', args: [], options: { sidecar: false, encoding: 'gbk' } },
    output,
    output,
  ],
  [
    'shell execute of a companion, arguments as they are',
    () =>
      shell.execute('sysproxy', ['set', '2', '127.0.0.1:1082', bypass], {
        cwd: '/opt/vantori',
        sidecar: true,
      }),
    'plugin:shell|execute',
    {
      program: 'sysproxy',
      args: ['set', '2', '127.0.0.1:1082', bypass],
      options: { cwd: '/opt/vantori', sidecar: true },
    },
    { code: 1, signal: null, stdout: '', stderr: '' },
    { code: 1, signal: null, stdout: '', stderr: '' },
  ],
  [
    'shell execute with name only',
    () => shell.execute('get-uuid'),
    'plugin:shell|execute',
    { program: 'get-uuid' },
    output,
    output,
  ],
  [
    'shell open',
    () => shell.open('https://api.example.test/h5/help.html?t=1&sign=ab'),
    'plugin:shell|open',
    { path: 'https://api.example.test/h5/help.html?t=1&sign=ab' },
    null,
    undefined,
  ],
  [
    'notification by title',
    () => notification.sendNotification('启动失败~~'),
    'plugin:notification|notify',
    { title: '启动失败~~' },
    null,
    undefined,
  ],
  [
    'notification with a body',
    () => notification.sendNotification({ title: '启动失败!', body: 'radazaz' }),
    'plugin:notification|notify',
    { title: '启动失败!', body: 'radazaz' },
    null,
    undefined,
  ],
  ['os platform', () => os.platform(), 'plugin:os|platform', {}, 'linux', 'linux'],
  ['os version', () => os.version(), 'plugin:os|version', {}, '13', '13'],
  ['process exit', () => processFacility.exit(3), 'plugin:process|exit', { code: 3 }, null, null],
  [
    'process exit without a code',
    () => processFacility.exit(),
    'plugin:process|exit',
    { code: 0 },
    null,
    null,
  ],
  ['process restart', () => processFacility.restart(), 'plugin:process|restart', {}, null, null],
]

describe('thin wrappers', () => {
  it.each(calls)(
    '%s posts exactly the contract message and resolves with the answer',
    async (_, call, cmd, args, answer, resolved) => {
      const host = installHost(() => answer)
      await expect(call()).resolves.toStrictEqual(resolved)
      expect(host.messages()).toStrictEqual([{ cmd, args, key: HOST_KEY }])
    },
  )

  it.each(calls)('%s rejects with the host text unchanged', async (_, call) => {
    installHost(() => {
      throw new Error('refused: not granted to this page')
    })
    await expect(call()).rejects.toBe('refused: not granted to this page')
  })
})
