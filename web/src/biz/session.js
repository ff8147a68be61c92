// What the backend's answers do to the session, whichever call they answer: a sign-in that has
// ended signs the user out and opens the login page; a computer clock the backend finds wrong
// shows the error box. The relay client offers the hook; the page's entry says how to open the
// login page and the error box, which live above this layer.
import { ANSWER_CODE } from '../core/answer.js'
import { onAnswerCode } from '../core/http.js'
import { deleteUserInfo } from './signInState.js'

export const SESSION_TEXTS = Object.freeze({
  clockTitle: '错误提示',
  clockWrong: '亲，您当前的电脑时间不对，请矫正时间后，重新打开应用哦~',
})

/**
 * Registers the answers' effects. `toLogin()` opens the login page; `showError(title, text)`
 * shows the error box.
 */
export function watchSession({ toLogin, showError }) {
  onAnswerCode(ANSWER_CODE.SIGNED_OUT, () =>
    deleteUserInfo()
      .then(toLogin)
      .catch((error) => console.error('sign-out after 401 failed:', error)),
  )
  onAnswerCode(ANSWER_CODE.CLOCK_WRONG, () => showError(SESSION_TEXTS.clockTitle, SESSION_TEXTS.clockWrong))
}
