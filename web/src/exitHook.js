// Installs the quit hook that the tray's "退出" evaluates. Imported by the entry before the
// modules that wait for the settings file, so that the client can quit when that never opens.
import { onExit } from './biz/quit.js'

window.onExit = onExit
