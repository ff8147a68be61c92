// The quit hook that the tray's "退出" evaluates: clear the system proxy, stop acceleration (a
// start under way included), then end the client. It needs no settings, so that it works when
// the settings file never opened.
import { disableProxy } from './desktopProxy.js'
import { safeQuit } from '../native/commands.js'

export async function onExit() {
  await disableProxy()
  // exists once the acceleration page has been shown
  if (typeof window.stopSpeed === 'function') {
    try {
      await window.stopSpeed()
    } catch (error) {
      // the client must still quit
      console.error('stopSpeed failed:', error)
    }
  }
  console.log('after disableProxy')
  await safeQuit()
}
