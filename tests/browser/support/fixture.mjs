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
  const fixture = {
    session: null,
    stand: null,
    host: null,
    page: null,
    /** Opens the page at `route` with its clock held (holdClock). */
    async open(route) {
      fixture.page = await openPage(fixture.session, route)
      await holdClock(fixture.page)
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

  afterEach(async () => {
    await fixture.page?.close()
    fixture.page = null
    // the next page starts on a running clock
    await fixture.session.context.clock.resume()
  })

  return fixture
}
