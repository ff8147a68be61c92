// `biz`: the business layer as the pages reach it.
import { START_OUTCOME, acceleration, startAcceleration, stopAcceleration } from './acceleration.js'
import * as api from './api.js'
import { getValidIPv6, isValidIPv6 } from './ipv6.js'
import { goVip, openLink, signedPageAddress } from './links.js'
import { checkPorts, getPorts } from './portChecker.js'
import * as preferences from './preferences.js'
import * as signInState from './signInState.js'
import { valiateTimestamp } from './timestamp.js'

export const biz = Object.freeze({
  ...preferences,
  ...signInState,
  ...api,
  getValidIPv6,
  isValidIPv6,
  goVip,
  openLink,
  signedPageAddress,
  valiateTimestamp,
  acceleration,
  START_OUTCOME,
  startAcceleration,
  stopAcceleration,
  checkPorts,
  getPorts,
})
