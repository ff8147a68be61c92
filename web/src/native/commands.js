// The host's seven commands, one function each. Argument keys are the host's
// own (camel case); results and error texts come back unchanged from invoke().
import { COMMANDS, invoke } from './bridge.js'

/** Ends the client at once with exit code 0; the promise never settles. */
export function safeQuit() {
  return invoke(COMMANDS.safe_quit)
}

/** Full path of the running executable, file name included. */
export function getExePath() {
  return invoke(COMMANDS.get_exe_path)
}

/** Lowest free TCP port p on 127.0.0.1 with start <= p < end, or 0. */
export function getAAvailablePort(start, end) {
  return invoke(COMMANDS.get_a_available_port, { start, end })
}

/** Whether one "ping" datagram left for host:port. */
export function udpCheck(host, port) {
  return invoke(COMMANDS.udp_check, { host, port })
}

/** Body text of the time-stamp service's answer for t. */
export function fetchData(t) {
  return invoke(COMMANDS.fetch_data, { t })
}

/** Relays an HttpRequest {url, method, header, body}; resolves with an HttpResponse {status, header, body, error}. */
export function sendHttpRequest(request) {
  return invoke(COMMANDS.send_http_request, { request })
}

/** Relays an HttpRequest over the UDP relay at serverAddr; resolves with an HttpResponse. */
export function sendUdpRequest(serverAddr, httpRequest) {
  return invoke(COMMANDS.send_udp_request, { serverAddr, httpRequest })
}
