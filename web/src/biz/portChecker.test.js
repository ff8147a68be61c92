import { afterEach, describe, expect, test, vi } from 'vitest'
import { installHost } from '../testing/fakeHost.js'
import { checkPort, checkPorts, getPorts, parseNetshOutput } from './portChecker.js'

// The Windows tool's layout, as the netsh beside the client writes it.
const NETSH = [
  '',
  'Protocol tcp Port Exclusion Ranges',
  '',
  'Start Port    End Port',
  '----------    --------',
  '      1080        1179',
  '      1100        1199     *',
  '     50000       50059     *',
  '',
  '* - Administered port exclusions.',
  '',
].join('\r\n')

function netsh(stdout) {
  return installHost((cmd, args) => {
    if (cmd !== 'plugin:shell|execute' || args.program !== 'excludedportrange') throw new Error('unexpected')
    return { code: 0, signal: null, stdout, stderr: '' }
  })
}

afterEach(() => {
  vi.unstubAllGlobals()
  vi.useRealTimers()
})

describe('checkPort', () => {
  test.each([
    [
      'the first port of a range',
      1080,
      { reserved: true, range: '1080-1179', portCount: 100, systemManaged: false },
    ],
    [
      'the last port of a range',
      1179,
      { reserved: true, range: '1080-1179', portCount: 100, systemManaged: false },
    ],
    ['one below the first', 1079, { reserved: false }],
    ['one above the last', 50060, { reserved: false }],
    ['a range with "*"', 50000, { reserved: true, range: '50000-50059', portCount: 60, systemManaged: true }],
    [
      'two ranges holding it: the first listed',
      1150,
      { reserved: true, range: '1080-1179', portCount: 100, systemManaged: false },
    ],
    [
      'the port as text',
      '1082',
      { reserved: true, range: '1080-1179', portCount: 100, systemManaged: false },
    ],
    ['a port outside every range', 1082 + 10000, { reserved: false }],
  ])('%s', async (_, port, result) => {
    netsh(NETSH)
    expect(await checkPort(port)).toEqual(result)
  })

  test.each([
    ['a line with a single number', 'Start\n 1082\n'],
    ['no lines at all', ''],
    ['a line of dashes that holds the port', '1000--2000 3000\n'],
    ['fields that do not begin with digits', 'x1000 2000\n'],
  ])('%s matches nothing', async (_, output) => {
    netsh(output)
    expect(await checkPorts(1082)).toEqual({ reserved: false })
  })

  test('a tool that cannot run reads as no ranges', async () => {
    installHost(() => {
      throw new Error('cannot start')
    })
    expect(await checkPort(1082)).toEqual({ reserved: false })
    expect(await getPorts()).toEqual([])
  })
})

describe('parseNetshOutput', () => {
  test('the ranges after the dashes, in order, with a fresh UTC time stamp', () => {
    vi.useFakeTimers({ toFake: ['Date'] })
    vi.setSystemTime(Date.UTC(2026, 11, 14, 8, 30, 5, 42))
    expect(parseNetshOutput(NETSH)).toEqual({
      timestamp: '2026-12-14T08:30:05.042Z',
      protocol: 'TCP',
      excludedRanges: [
        { startPort: 1080, endPort: 1179, portCount: 100, systemManaged: false },
        { startPort: 1100, endPort: 1199, portCount: 100, systemManaged: true },
        { startPort: 50000, endPort: 50059, portCount: 60, systemManaged: true },
      ],
    })
  })

  test.each([
    [
      'no line of dashes: read from the first line, words add nothing',
      'Start Port End Port\n5000 5009\n',
      [[5000, 5009]],
    ],
    ['a "-" between the ports is dropped', '---\n 6000 - 6009 *\n', [[6000, 6009]]],
    ['a single number adds nothing', '---\n 7000\n', []],
    ['empty output', '', []],
  ])('%s', (_, text, ranges) => {
    const { protocol, excludedRanges } = parseNetshOutput(text)
    expect(protocol).toBe('TCP')
    expect(excludedRanges.map(({ startPort, endPort }) => [startPort, endPort])).toEqual(ranges)
  })

  test('getPorts lists what the tool gives', async () => {
    netsh(NETSH)
    expect((await getPorts()).map(({ startPort }) => startPort)).toEqual([1080, 1100, 50000])
  })
})
