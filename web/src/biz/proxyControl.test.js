import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest'
import { installPageHost } from '../testing/fakeHost.js'
import { BYPASS_LIST, CLEAR_PROXY_ARGS } from './desktopProxy.js'

const listing = (pids) =>
  pids.length === 0
    ? '信息: 没有运行的任务匹配指定标准。\r\n'
    : pids.map((pid) => `\r\n映像名称:     radazaz.exe\r\nPID:          ${pid}\r\n`).join('')
const OURS = 4242
const FOREIGN = 999

// The host of the test that runs, to dispatch its events.
let host

// A host with the companions and tools: what ran, in order, goes to `ran`. `running` lists a
// radazaz of ours from before, `foreign` one that no kill by pid ends; a spawn gives OURS,
// which ends at once when `spawnedButGone` (the host reports its end) and stays unlisted when
// `unlisted`. `setEnds` is how "sysproxy set 2" ends, or the Error it cannot be run with.
function companionsHost({
  exePath = '/opt/vantori/Vantori加速器',
  running = false,
  foreign = false,
  spawnFails = false,
  spawnedButGone = false,
  unlisted = false,
  setEnds = { code: 0, signal: null },
} = {}) {
  const ran = []
  let listed = new Set([...(running ? [OURS] : []), ...(foreign ? [FOREIGN] : [])])
  host = installPageHost({
    commands: {
      get_exe_path: exePath,
      'plugin:shell|execute': ({ program, args, options }) => {
        ran.push([program, ...(args ?? []), ...(options.sidecar ? [`in ${options.cwd}`] : [])])
        const ended = program === 'sysproxy' && args[1] === '2' ? setEnds : { code: 0, signal: null }
        if (ended instanceof Error) throw ended
        if (program === 'kill-radazaz') listed = new Set()
        const stdout = program === 'find-radazaz' ? listing([...listed]) : ''
        return { ...ended, stdout, stderr: '' }
      },
      'plugin:shell|spawn': ({ program, args, options }) => {
        ran.push(['spawn', program, ...args, `in ${options.cwd}`])
        if (spawnFails) throw new Error('radazaz cannot be started')
        if (spawnedButGone) {
          setTimeout(() => host.emit('shell-child-ended', { pid: OURS, code: 4, signal: null }), 10)
        } else if (!unlisted) {
          listed.add(OURS)
        }
        return { pid: OURS }
      },
      'plugin:shell|kill': ({ pid }) => {
        ran.push(['kill', pid])
        listed.delete(pid)
        return null
      },
      'plugin:notification|notify': ({ title }) => {
        ran.push(['notify', title])
        return null
      },
    },
  })
  return ran
}

let control

beforeEach(async () => {
  vi.resetModules()
  vi.useFakeTimers()
  vi.spyOn(console, 'log').mockImplementation(() => {})
  control = async () => ({ ...(await import('./proxyControl.js')), ...(await import('./desktopProxy.js')) })
})
afterEach(() => {
  vi.useRealTimers()
  vi.unstubAllGlobals()
  vi.restoreAllMocks()
})

// Runs a start on `port` to its end, the 2000 ms wait included.
async function start(options, { port = '1082', loadingHidden = vi.fn() } = {}) {
  const { connect2sp } = await control()
  window.loadingHidden = loadingHidden
  const started = connect2sp(options, port)
  const settled = started.then(
    (child) => ({ child }),
    (error) => ({ error }),
  )
  await vi.advanceTimersByTimeAsync(2000)
  return settled
}

const CLEAR = ['sysproxy', ...CLEAR_PROXY_ARGS, 'in /opt/vantori']
// The spawn of radazaz on `port` with its eight fixed arguments, then the options' arguments.
const spawnOn = (port, options = []) => [
  'spawn',
  'radazaz',
  ...['-d', '0', '-b', '127.0.0.1', '-l', port, '--acl-conf', '.\\acl.conf'],
  ...options,
  'in /opt/vantori',
]

describe('a start', () => {
  test('on a port: a full stop, the spawn with the options, the wait, then the proxy', async () => {
    const ran = companionsHost()
    const loadingHidden = vi.fn()
    const { child } = await start(
      { area: 'hk', s: '10.0.0.1', method: 'aes', 2: 'two', 10: 'ten', p: 443, tls: true },
      { port: '12000', loadingHidden },
    )
    expect(ran).toEqual([
      CLEAR,
      ['find-radazaz'],
      spawnOn(
        '12000',
        [
          ['-2', 'two'],
          ['--10', 'ten'],
          ['-s', '10.0.0.1'],
          ['--method', 'aes'],
          ['-p', '443'],
          ['--tls', 'true'],
        ].flat(),
      ),
      ['find-radazaz'],
      ['sysproxy', 'set', '2', '127.0.0.1:12000', BYPASS_LIST, 'in /opt/vantori'],
    ])
    expect(child.pid).toBe(OURS)
    expect(loadingHidden, 'calls of loadingHidden').toHaveBeenCalledOnce()
  })

  test('the proxy is looked for only after 2000 ms', async () => {
    const ran = companionsHost()
    const { connect2sp } = await control()
    connect2sp({}, '1082')
    await vi.advanceTimersByTimeAsync(1999)
    expect(
      ran.filter(([what]) => what === 'find-radazaz'),
      'radazaz listings run',
    ).toHaveLength(1)
    await vi.advanceTimersByTimeAsync(1)
    expect(
      ran.filter(([what]) => what === 'find-radazaz'),
      'radazaz listings run',
    ).toHaveLength(2)
  })

  test('without options only the fixed arguments', async () => {
    const ran = companionsHost()
    await start(undefined)
    expect(ran.find(([what]) => what === 'spawn')).toEqual(spawnOn('1082'))
  })

  test('a radazaz still listed from before is ended through "kill-radazaz" before the spawn', async () => {
    const ran = companionsHost({ running: true })
    await start({})
    expect(ran.slice(0, 4).map(([what]) => what)).toEqual([
      'sysproxy',
      'find-radazaz',
      'kill-radazaz',
      'spawn',
    ])
  })

  test.each([
    ['the spawn fails', { spawnFails: true }, '启动失败~~'],
    ['the proxy ends before the wait is over', { spawnedButGone: true }, '启动失败!'],
    // another user's listener held the port, so ours ended; a radazaz that is not ours is listed
    [
      'the proxy ends while a radazaz not ours is listed',
      { spawnedButGone: true, foreign: true },
      '启动失败!',
    ],
  ])('%s: its notification, no child, and the system proxy stays cleared', async (_, fault, text) => {
    const ran = companionsHost(fault)
    const loadingHidden = vi.fn()
    expect(await start({}, { loadingHidden })).toEqual({ child: undefined })
    expect(ran.at(-1)).toEqual(['notify', text])
    expect(ran.filter(([what, , mode]) => what === 'sysproxy' && mode === '2')).toEqual([])
    expect(ran.filter(([what]) => what === 'kill')).toEqual([])
    expect(loadingHidden).not.toHaveBeenCalled()
  })

  test('a proxy of ours that runs but is not listed is not confirmed, and is ended', async () => {
    const ran = companionsHost({ unlisted: true, foreign: true })
    expect(await start({})).toEqual({ child: undefined })
    expect(ran.slice(-2)).toEqual([
      ['notify', '启动失败!'],
      ['kill', OURS],
    ])
  })

  test.each([
    ['ends with a non-zero exit code', { code: 1, signal: null }],
    ['is ended by a signal', { code: null, signal: 9 }],
    ['cannot be run', new Error('sysproxy cannot be started')],
  ])(
    'a sysproxy set 2 that %s fails the start: its proxy ended, the desktop proxy cleared',
    async (_, setEnds) => {
      const ran = companionsHost({ setEnds })
      const loadingHidden = vi.fn()
      expect(await start({}, { loadingHidden })).toEqual({ child: undefined })
      expect(ran.slice(-4)).toEqual([
        ['sysproxy', 'set', '2', '127.0.0.1:1082', BYPASS_LIST, 'in /opt/vantori'],
        ['notify', '启动失败!'],
        ['kill', OURS],
        CLEAR,
      ])
      expect(loadingHidden).not.toHaveBeenCalled()
    },
  )

  test.each([
    ['a Linux path', '/opt/vantori/Vantori加速器'],
    ['a Windows path', 'C:\\Program Files\\Vantori\\Vantori加速器.exe'],
  ])('the executable directory from %s', async (_, exePath) => {
    companionsHost({ exePath })
    const { exeDirectory } = await control()
    expect(await exeDirectory()).toBe(exePath.includes('\\') ? 'C:\\Program Files\\Vantori' : '/opt/vantori')
  })
})

describe('a stop', () => {
  test('with no child and nothing listed only clears the proxy', async () => {
    const ran = companionsHost()
    const { disconnect } = await control()
    await disconnect(undefined)
    expect(ran).toEqual([CLEAR, ['find-radazaz']])
  })

  test('with the child: clear, kill it, look once more', async () => {
    const ran = companionsHost({ running: true })
    const { disconnect } = await control()
    const { Child } = await import('../native/shell.js')
    await disconnect(new Child(OURS))
    expect(ran).toEqual([CLEAR, ['kill', OURS], ['find-radazaz']])
  })

  test('a step that fails is logged and ends the stop without failing it', async () => {
    companionsHost({ running: true })
    const { disconnect } = await control()
    const child = { kill: () => Promise.reject('not a child of this page') }
    await expect(disconnect(child)).resolves.toBeUndefined()
    expect(console.log).toHaveBeenCalledWith('stopRadazaz=not a child of this page')
  })
})

describe('a started proxy is watched', () => {
  test('an end of its own puts the desktop proxy back, then reports the loss', async () => {
    const ran = companionsHost()
    const { child } = await start({})
    const { watchRadazaz } = await control()
    const lost = vi.fn(() => ran.push(['lost']))
    watchRadazaz(child, lost)
    ran.length = 0
    host.emit('shell-child-ended', { pid: OURS, code: null, signal: 9 })
    await vi.waitFor(() => expect(lost, 'losses reported').toHaveBeenCalledOnce())
    expect(ran).toEqual([CLEAR, ['lost']])
  })

  test('an end that a stop asked for is no loss', async () => {
    const ran = companionsHost()
    const { child } = await start({})
    const { watchRadazaz, disconnect } = await control()
    const lost = vi.fn()
    watchRadazaz(child, lost)
    await disconnect(child)
    host.emit('shell-child-ended', { pid: OURS, code: null, signal: 9 })
    await vi.advanceTimersByTimeAsync(100)
    expect(lost).not.toHaveBeenCalled()
  })
})
