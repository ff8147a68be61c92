// What the browser tests answer in the host's place: an in-memory settings store and the
// system's facts, and a relay that carries the page's backend requests to a stand-in.

/** A host whose store lives in `store` (a Map), seeded with `stored`. */
export function memoryHost({ stored = {} } = {}) {
  const store = new Map(Object.entries(stored));
  return {
    store,
    bridge: {
      'plugin:store|load': () => ({ rid: 1 }),
      'plugin:store|get': ({ key }) => ({ exists: store.has(key), value: store.get(key) ?? null }),
      'plugin:store|set': ({ key, value }) => {
        store.set(key, value);
        return null;
      },
      'plugin:store|has': ({ key }) => store.has(key),
      'plugin:store|delete': ({ key }) => store.delete(key),
      'plugin:store|save': null,
      'plugin:os|version': '12',
      'plugin:os|platform': 'linux',
      get_exe_path: '/opt/vantori/Vantori加速器',
    },
  };
}

/**
 * A send_http_request answer that performs the page's request against `base`: the page's API
 * base address (a build setting) is replaced by the stand-in's, the rest goes as the page sent
 * it. A request that cannot be made fails with the relay's "Request failed: " text.
 */
export function relayTo(base, pageBase) {
  return async ({ request }) => {
    const url = request.url.startsWith(pageBase) ? base + request.url.slice(pageBase.length) : request.url;
    try {
      const response = await fetch(url, { method: request.method, headers: request.header });
      return { status: response.status, header: Object.fromEntries(response.headers), body: await response.text(), error: '' };
    } catch (error) {
      throw new Error(`Request failed: ${error.cause?.message ?? error.message}`);
    }
  };
}

/**
 * The backend stand-in on a port of its own, with the build's salt (SIGNING_SALT). Gives
 * {backend, base, control}: `control(method, path, body)` calls its /control/ API.
 */
export async function startBackend() {
  const { SIGNING_SALT } = process.env;
  if (!SIGNING_SALT) throw new Error('run through ctest: SIGNING_SALT is a build setting');
  const { Backend } = await import('../../../services/backend/backend.mjs');
  const backend = new Backend({ salt: SIGNING_SALT });
  const base = `http://${await backend.listen('127.0.0.1', 0)}`;
  const control = async (method, path, body) => {
    const response = await fetch(`${base}/control/${path}`, { method, body: body === undefined ? undefined : JSON.stringify(body) });
    if (!response.ok) throw new Error(`control ${method} ${path}: ${await response.text()}`);
    return response.json();
  };
  return { backend, base, control };
}

/**
 * Answers the session's bridge with a fresh in-memory store seeded with `stored` and a relay to
 * the stand-in at `base` in place of the build's API address (API_BASE_URL). Gives the host.
 */
export function connectPage(session, base, { stored = {} } = {}) {
  const host = memoryHost({ stored });
  session.bridge = { ...host.bridge, send_http_request: relayTo(base, process.env.API_BASE_URL) };
  return host;
}
