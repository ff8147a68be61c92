// Every timer of the page goes through here, so that tests can drive time (the browser's
// controllable clock and Vitest's fake timers both replace these globals).
export const clock = Object.freeze({
  now: () => Date.now(),
  after: (ms, callback) => setTimeout(callback, ms),
  every: (ms, callback) => setInterval(callback, ms),
  // clears a timer of either kind
  stop: (timer) => clearInterval(timer),
  delay: (ms) => new Promise((resolve) => setTimeout(resolve, ms)),
})
