// `$http`: the one relay client of the page, with its two interceptors. Every backend answer
// passes the response check, which hands an answer's code to what is registered for it
// (onAnswerCode), whichever call the answer came from. What a code does to the session is the
// business layer's (biz/session.js); the relay client only offers the hook.
import { answerOf } from './answer.js'
import { appConfig } from './appConfig.js'
import { HttpRelayClient } from './relayClient.js'
import { maskSecrets } from './secrets.js'

export const TEXTS = Object.freeze({
  sending: '发送http请求',
})

// What each answer code does, as registered from above: code -> handler.
const codeHandlers = new Map()

/** Has every later answer with this code call `handler` (one handler a code). */
export function onAnswerCode(code, handler) {
  codeHandlers.set(code, handler)
}

// An answer whose msg was written without quotes: "msg": and a run without "," or "}".
const BARE_MSG = /"msg":\s*([^,}]*)/

function answerForCheck(result) {
  const answer = answerOf(result)
  if (typeof answer !== 'string') return answer
  return JSON.parse(answer.replace(BARE_MSG, '"msg":"$1"'))
}

function checkAnswer(result) {
  try {
    const { code } = answerForCheck(result) ?? {}
    codeHandlers.get(code)?.()
  } catch {
    // an answer that cannot be read is left out of the check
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
