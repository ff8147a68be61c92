// `$http`: the one relay client of the page, with its two interceptors. Every backend answer
// passes the response check, which signs the user out on code 401 and shows the clock error
// box on code 410, whichever call the answer came from.
import { deleteUserInfo } from '../biz/preferences.js'
import { showErrorBox } from '../components/errorBox.js'
import { router } from '../router.js'
import { CODE_CLOCK_WRONG, CODE_SIGNED_OUT, answerOf } from './answer.js'
import { appConfig } from './appConfig.js'
import { HttpRelayClient } from './relayClient.js'
import { maskSecrets } from './secrets.js'

export const TEXTS = Object.freeze({
  sending: '发送http请求',
  clockTitle: '错误提示',
  clockWrong: '亲，您当前的电脑时间不对，请矫正时间后，重新打开应用哦~',
})

// An answer whose msg was written without quotes: "msg": and a run without "," or "}".
const BARE_MSG = /"msg":\s*([^,}]*)/

function answerForCheck(result) {
  const answer = answerOf(result)
  if (typeof answer !== 'string') return answer
  return JSON.parse(answer.replace(BARE_MSG, '"msg":"$1"'))
}

function signOutToLogin() {
  deleteUserInfo()
    .then(() => router.push({ name: 'login' }))
    .catch((error) => console.error('sign-out after 401 failed:', error))
}

function checkAnswer(result) {
  try {
    const { code } = answerForCheck(result) ?? {}
    if (code === CODE_SIGNED_OUT) signOutToLogin()
    else if (code === CODE_CLOCK_WRONG) showErrorBox(TEXTS.clockTitle, TEXTS.clockWrong, true)
  } catch {
    // an answer that cannot be read takes no part in the check
  }
  return result
}

function prepareRequest(config) {
  config.baseURL = appConfig.baseUrl
  console.log(TEXTS.sending, maskSecrets(config.baseURL + config.url))
  return config
}

const passRejection = (error) => Promise.reject(error)

export const $http = new HttpRelayClient()
$http.interceptors.request.use(prepareRequest, passRejection)
$http.interceptors.response.use(checkAnswer, passRejection)
