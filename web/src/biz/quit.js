// The quit hook that the tray's "退出" evaluates: clear the system proxy, stop acceleration,
// then end the client.
import { disableProxy } from './proxyControl.js'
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
