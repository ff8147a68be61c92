// The page's HTTP client: every backend request becomes an HttpRequest handed to the host's
// relay command, with interceptors around it in the usual request/response pipeline.
import { sendHttpRequest } from '../native/commands.js'

class InterceptorList {
  handlers = []

  /** Appends a pair; either function may be absent. */
  use(fulfilled, rejected) {
    this.handlers.push({ fulfilled, rejected })
  }
}

// The request body as the relay sends it: a text stays as it is (an empty one too), nothing,
// null, 0 and false become "{}", anything else its compact JSON.
function bodyOf(data) {
  if (typeof data === 'string') return data
  if (data === undefined || data === null || data === 0 || data === false) return '{}'
  return JSON.stringify(data)
}

function parsedOrText(body) {
  try {
    return JSON.parse(body)
  } catch {
    return body
  }
}

export class HttpRelayClient {
  interceptors = { request: new InterceptorList(), response: new InterceptorList() }

  /**
   * Runs the description through the interceptors and the relay. Request interceptors run
   * last-registered first, response interceptors in the order of registration.
   */
  request(config) {
    const steps = [{ fulfilled: (description) => this.dispatchRequest(description) }]
    for (const pair of this.interceptors.request.handlers) steps.unshift(pair)
    for (const pair of this.interceptors.response.handlers) steps.push(pair)
    let promise = Promise.resolve(config)
    for (const { fulfilled, rejected } of steps) promise = promise.then(fulfilled, rejected)
    return promise
  }

  /** One relay call without interceptors; rejects with the host's error text. */
  async dispatchRequest(config) {
    const request = {
      url: config.baseURL ? config.baseURL + config.url : config.url,
      method: config.method ? String(config.method).toUpperCase() : 'GET',
      header: config.headers ?? {},
      body: bodyOf(config.data),
    }
    const response = await sendHttpRequest(request)
    return {
      data: parsedOrText(response.body),
      status: response.status,
      statusText: response.status === 200 ? 'OK' : 'Error',
      headers: response.header,
      config,
      request: {},
    }
  }

  get(url, config) {
    return this.request({ ...config, method: 'GET', url })
  }

  post(url, data, config) {
    return this.request({ ...config, method: 'POST', url, data })
  }

  put(url, data, config) {
    return this.request({ ...config, method: 'PUT', url, data })
  }

  delete(url, config) {
    return this.request({ ...config, method: 'DELETE', url })
  }
}
