import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { HOST_KEY, installHost } from '../testing/fakeHost.js'
import { Child } from './shell.js'
import { cmdRunner, runCmdSidecar, runCmdSidecarAsync, runCmdSync } from './cmdRunner.js'

const CONSOLE_METHODS = ['log', 'info', 'warn', 'error', 'debug', 'trace']
let consoleSpies

// Every console call, as [method, ...items].
function consoleLines() {
  return CONSOLE_METHODS.flatMap((method) =>
    consoleSpies[method].mock.calls.map((items) => [method, ...items]),
  )
}

beforeEach(() => {
  consoleSpies = Object.fromEntries(
    CONSOLE_METHODS.map((method) => [method, vi.spyOn(console, method).mockImplementation(() => {})]),
  )
})

afterEach(() => {
  vi.restoreAllMocks()
  vi.unstubAllGlobals()
})

function rejectWith(text) {
  return () => {
    throw new Error(text)
  }
}

const EXE_DIR = '/opt/vantori'

describe('runCmdSync', () => {
  // [case, host's answer to the execute, text the runner gives]
  it.each([
    ['stdout only', () => ({ code: 0, signal: null, stdout: 'out\r\n', stderr: '' }), 'out\r\n'],
    [
      'stdout and stderr: stdout wins',
      () => ({ code: 0, signal: null, stdout: 'out', stderr: 'err' }),
      'out',
    ],
    [
      'stderr only',
      () => ({ code: 1, signal: null, stdout: '', stderr: '错误: 没有运行的任务匹配指定标准。\r\n' }),
      '错误: 没有运行的任务匹配指定标准。\r\n',
    ],
    ['nothing on either', () => ({ code: 0, signal: null, stdout: '', stderr: '' }), ''],
    [
      'a failing exit code is not looked at',
      () => ({ code: 128, signal: null, stdout: 'partial', stderr: 'boom' }),
      'partial',
    ],
    ['ended by a signal', () => ({ code: null, signal: 9, stdout: '', stderr: '' }), ''],
    [
      'GBK output decoded by the host',
      () => ({
        code: 0,
        signal: null,
        stdout: '映像名称:     radazaz.exe\r\nPID:          4242\r\n',
        stderr: '',
      }),
      '映像名称:     radazaz.exe\r\nPID:          4242\r\n',
    ],
    ['an entry the scope does not hold', rejectWith('shell scope has no execute entry "format-disk"'), ''],
    [
      'a program that cannot be started',
      rejectWith('failed to run "[guid]::NewGuid().ToString()": No such file or directory'),
      '',
    ],
    [
      'the bridge refusing the call',
      rejectWith("refused: only the application's own page in its main window may call the native side"),
      '',
    ],
    ['a null answer', () => null, ''],
    ['an answer without texts', () => ({ code: 0 }), ''],
  ])('%s', async (_, answer, text) => {
    installHost(answer)
    await expect(runCmdSync('find-radazaz')).resolves.toBe(text)
    expect(consoleLines()).toStrictEqual([])
  })

  it('asks for the entry by name, with no arguments when none are given, decoded as GBK, not as a companion', async () => {
    const host = installHost(() => ({ code: 0, signal: null, stdout: '', stderr: '' }))
    await runCmdSync('excludedportrange')
    await runCmdSync('kill-radazaz', ['ignored', 'by the fixed list'])
    expect(host.messages()).toStrictEqual([
      {
        cmd: 'plugin:shell|execute',
        args: { program: 'excludedportrange', args: [], options: { sidecar: false, encoding: 'gbk' } },
        key: HOST_KEY,
      },
      {
        cmd: 'plugin:shell|execute',
        args: {
          program: 'kill-radazaz',
          args: ['ignored', 'by the fixed list'],
          options: { sidecar: false, encoding: 'gbk' },
        },
        key: HOST_KEY,
      },
    ])
  })

  it('keeps no state between runs in flight: each gets its own answer', async () => {
    const pending = {}
    installHost((_, args) => new Promise((resolve) => (pending[args.program] = resolve)))
    const first = runCmdSync('find-radazaz')
    const second = runCmdSync('excludedportrange')
    await vi.waitFor(() => expect(Object.keys(pending), 'runs waiting for their answer').toHaveLength(2))
    pending['excludedportrange']({ code: 0, signal: null, stdout: '50000 50059 *', stderr: '' })
    pending['find-radazaz']({ code: 1, signal: null, stdout: '', stderr: 'no tasks' })
    expect(await Promise.all([first, second])).toStrictEqual(['no tasks', '50000 50059 *'])
  })
})

describe('runCmdSidecarAsync', () => {
  const args = ['-d', '0', '-b', '127.0.0.1', '-l', '1082', '--acl-conf', '.\\acl.conf']

  it('logs the arguments, spawns the companion in the directory and gives its child', async () => {
    const host = installHost(() => ({ pid: 4242 }))
    const child = await runCmdSidecarAsync('radazaz', args, EXE_DIR)
    expect(child).toBeInstanceOf(Child)
    expect(child.pid).toBe(4242)
    expect(host.messages()).toStrictEqual([
      {
        cmd: 'plugin:shell|spawn',
        args: { program: 'radazaz', args, options: { cwd: EXE_DIR, sidecar: true } },
        key: HOST_KEY,
      },
    ])
    expect(consoleLines()).toStrictEqual([['log', args]])
  })

  it('gives a child whose kill ends that pid', async () => {
    const host = installHost((cmd) => (cmd === 'plugin:shell|spawn' ? { pid: 4242 } : null))
    const child = await runCmdSidecarAsync('radazaz', args, EXE_DIR)
    await child.kill()
    expect(host.messages()[1]).toStrictEqual({ cmd: 'plugin:shell|kill', args: { pid: 4242 }, key: HOST_KEY })
  })

  it.each([
    [
      'a refused spawn',
      rejectWith('spawn of "sysproxy" is not in the page scope'),
      'runCmdSidecarAsync error=spawn of "sysproxy" is not in the page scope',
    ],
    [
      'a program that cannot be started',
      rejectWith('failed to start radazaz: No such file or directory'),
      'runCmdSidecarAsync error=failed to start radazaz: No such file or directory',
    ],
    ['a null answer', () => null, expect.stringMatching(/^runCmdSidecarAsync error=TypeError: /)],
  ])('%s: logs the arguments, then the error line, and gives null', async (_, answer, line) => {
    installHost(answer)
    await expect(runCmdSidecarAsync('radazaz', args, EXE_DIR)).resolves.toBeNull()
    expect(consoleLines()).toStrictEqual([
      ['log', args],
      ['log', line],
    ])
  })
})

describe('runCmdSidecar', () => {
  const setArgs = ['set', '2', '127.0.0.1:1082', '"localhost,127.*,10.*,192.168.*"']

  it.each([
    ['exit 0 with output', { code: 0, signal: null, stdout: 'done', stderr: '' }, { code: 0, signal: null }],
    [
      'a failing exit code',
      { code: 2, signal: null, stdout: '', stderr: 'bad mode' },
      { code: 2, signal: null },
    ],
    ['ended by a signal', { code: null, signal: 15, stdout: '', stderr: '' }, { code: null, signal: 15 }],
    ['an answer without an end', null, { code: null, signal: null }],
  ])('%s: resolves with how it ended once it has, logging nothing', async (_, answer, ended) => {
    const host = installHost(() => answer)
    await expect(runCmdSidecar('sysproxy', setArgs, EXE_DIR)).resolves.toStrictEqual(ended)
    expect(host.messages()).toStrictEqual([
      {
        cmd: 'plugin:shell|execute',
        args: { program: 'sysproxy', args: setArgs, options: { cwd: EXE_DIR, sidecar: true } },
        key: HOST_KEY,
      },
    ])
    expect(consoleLines()).toStrictEqual([])
  })

  it('passes the arguments on as they are, empty ones included', async () => {
    const host = installHost(() => ({ code: 0, signal: null, stdout: '', stderr: '' }))
    await runCmdSidecar('sysproxy', ['set', '1', '', ''], EXE_DIR)
    expect(host.messages()[0].args.args).toStrictEqual(['set', '1', '', ''])
  })

  it.each([
    ['a refused execute', 'execute of "sysproxy" needs the companion flag'],
    ['a program that cannot be started', 'failed to run sysproxy: No such file or directory'],
  ])('%s: rejects with the facility text, logging nothing', async (_, text) => {
    installHost(rejectWith(text))
    await expect(runCmdSidecar('sysproxy', setArgs, EXE_DIR)).rejects.toBe(text)
    expect(consoleLines()).toStrictEqual([])
  })
})

describe('cmdRunner', () => {
  it('holds exactly the three operations', () => {
    expect(cmdRunner).toStrictEqual({ runCmdSync, runCmdSidecarAsync, runCmdSidecar })
    expect(Object.isFrozen(cmdRunner)).toBe(true)
  })
})
