// The hooks that a page's test file shares: one browser whose clock the tests control, the
// backend stand-in behind the relay, and a fresh host and stand-in state for every test.
import { after, afterEach, before, beforeEach } from 'node:test'
import { startBackend } from './backend.mjs'
import { connectPage } from './host.mjs'
import { holdClock, openPage, startBrowser } from './page.mjs'

/**
 * Registers the hooks and returns the fixture: `session`, `stand` (startBackend), and for the
 * running test `host` (connectPage; its store may be seeded before `open`) and `page`.
 */
export function pageFixture() {
  // Closes the test's page, if one is open; the next page starts on a running clock.
  async function closePage() {
    await fixture.page?.close()
    fixture.page = null
    await fixture.session.context.clock.resume()
  }

  const fixture = {
    session: null,
    stand: null,
    host: null,
    page: null,
    /**
     * Opens the page at `route` in place of the one the test opened before, with its clock held
     * (holdClock) unless `holdClock` is false, for a page whose timers must keep running.
     */
    async open(route, { holdClock: hold = true } = {}) {
      await closePage()
      fixture.page = await openPage(fixture.session, route)
      if (hold) await holdClock(fixture.page)
      return fixture.page
    },
  }

  before(async () => {
    fixture.stand = await startBackend()
    fixture.session = await startBrowser()
    await fixture.session.context.clock.install()
  })

  after(async () => {
    await fixture.session?.close()
    await fixture.stand?.close()
  })

  beforeEach(() => {
    fixture.stand.backend.reset()
    fixture.host = connectPage(fixture.session, fixture.stand.base)
  })

  afterEach(closePage)

  return fixture
}
