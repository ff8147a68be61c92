// A check of the computer's clock against the time-stamp service.
import { clock } from '../core/clock.js'
import { fetchData } from '../native/commands.js'

const FIXED_T = 1743046046446
const TOLERANCE_MS = 120_000

/** False when the service's time differs from the local clock by more than 120 s. */
export async function valiateTimestamp() {
  try {
    const reply = await fetchData(FIXED_T)
    const leading = /^\d+/.exec(String(reply))
    if (!leading) return true
    return Math.abs(Number(leading[0]) - clock.now()) <= TOLERANCE_MS
  } catch (error) {
    console.error('Error:', error)
    return true
  }
}
