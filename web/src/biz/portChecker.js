// Reserved TCP port ranges, read afresh from the "excludedportrange" entry at every call. The
// output is a title, a column header, a line of dashes and one line per range: first port,
// last port and, for some, a "*".
import { clock } from '../core/clock.js'
import { runCmdSync } from '../native/cmdRunner.js'

const ENTRY = 'excludedportrange'

// A field's leading decimal digits as a number; NaN when it does not begin with a digit.
function leadingNumber(field) {
  const digits = /^\d+/.exec(field)
  return digits ? Number(digits[0]) : NaN
}

/** {reserved: false}, or the first listed range that holds the port (a number or its text). */
export async function checkPort(port) {
  const wanted = Number(port)
  const output = await runCmdSync(ENTRY)
  for (const line of output.split('\n')) {
    if (line.trim() === '' || line.includes('--')) continue
    const fields = line.trim().split(/\s+/)
    if (fields.length < 2) continue
    const [first, last] = fields.map(leadingNumber)
    if (first <= wanted && wanted <= last) {
      return {
        reserved: true,
        range: `${first}-${last}`,
        portCount: last - first + 1,
        systemManaged: line.includes('*'),
      }
    }
  }
  return { reserved: false }
}

/** The ranges of the tool's output, in its order, read from the line after the dashes on. */
export function parseNetshOutput(text) {
  const lines = text.split('\n').filter((line) => line.trim() !== '')
  const dashes = lines.findIndex((line) => line.includes('---'))
  const excludedRanges = []
  for (const line of lines.slice(dashes + 1)) {
    const trimmed = line.trim()
    if (trimmed.includes('---')) continue
    const fields = trimmed
      .replaceAll('*', '')
      .trim()
      .split(/\s+/)
      .filter((field) => field !== '' && field !== '-')
    if (fields.length < 2) continue
    const [startPort, endPort] = fields.map(leadingNumber)
    if (Number.isNaN(startPort) || Number.isNaN(endPort)) continue
    excludedRanges.push({
      startPort,
      endPort,
      portCount: endPort - startPort + 1,
      systemManaged: trimmed.includes('*'),
    })
  }
  return { timestamp: new Date(clock.now()).toISOString(), protocol: 'TCP', excludedRanges }
}

export async function getExcludedPorts() {
  return parseNetshOutput(await runCmdSync(ENTRY))
}

export function checkPorts(port) {
  return checkPort(port)
}

export async function getPorts() {
  return (await getExcludedPorts()).excludedRanges
}
