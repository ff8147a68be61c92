// The SMS code button of the login and account-deletion pages: the request with its check, and
// the 60-second countdown after a code was sent, during which the button takes no press.
import { computed, ref } from 'vue'
import { ANSWER_CODE, HANDLED_BY_RELAY, answerOf } from '../core/answer.js'
import { clock } from '../core/clock.js'

export const CODE_BUTTON_TEXTS = Object.freeze({
  send: '发送验证码',
  resend: '重新发送(',
  resendEnd: ')',
  noMobile: '手机号码不能为空！',
  failed: '亲，获取验证码出错，请重试^_^',
})

const COUNTDOWN_SECONDS = 60
const STEP_MS = 1000

/**
 * `notice(text)` shows a notice; `loading` is the page's loading flag. `request(mobileNum,
 * send)` asks for a code through `send(mobileNum, onAnswer, onFailure)`.
 */
export function useCodeButton({ notice, loading }) {
  const label = ref(CODE_BUTTON_TEXTS.send)
  const count = ref('')
  const suffix = ref('')
  const sending = ref(false)
  // stays recorded once a countdown has started, also after it ended
  let timer = null

  const text = computed(() => `${label.value}${count.value}${suffix.value}`)

  function show(labelText, countText = '', suffixText = '') {
    label.value = labelText
    count.value = countText
    suffix.value = suffixText
  }

  function startCountdown() {
    show(CODE_BUTTON_TEXTS.resend, COUNTDOWN_SECONDS, CODE_BUTTON_TEXTS.resendEnd)
    timer = clock.every(STEP_MS, () => {
      count.value -= 1
      if (count.value > 0) return
      clock.stop(timer)
      sending.value = false
      show(CODE_BUTTON_TEXTS.send)
    })
  }

  function onAnswer(result) {
    loading.value = false
    const { code } = answerOf(result)
    if (code === ANSWER_CODE.OK) startCountdown()
    else if (!HANDLED_BY_RELAY.includes(code)) {
      sending.value = false
      notice(CODE_BUTTON_TEXTS.failed)
    }
  }

  function onFailure() {
    sending.value = false
    loading.value = false
  }

  function request(mobileNum, send) {
    if (sending.value) return
    if (!mobileNum) {
      notice(CODE_BUTTON_TEXTS.noMobile)
      return
    }
    sending.value = true
    loading.value = true
    send(mobileNum, onAnswer, onFailure)
  }

  /** Stops a countdown started at any time in this run and shows `labelText`; whether one was. */
  function reset(labelText) {
    if (timer === null) return false
    clock.stop(timer)
    sending.value = false
    show(labelText)
    return true
  }

  return { text, sending, request, reset }
}
