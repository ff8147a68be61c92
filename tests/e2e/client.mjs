// Drives the real client through WebKitWebDriver: the driver starts the test build with
// "--automation", scripts run in the real page, and the window is checked from outside with
// the X tools.
import { execFile, spawn } from 'node:child_process';
import { createServer } from 'node:net';
import { promisify } from 'node:util';
import { setTimeout as sleep } from 'node:timers/promises';

const run = promisify(execFile);

export const CLIENT = requireEnv('CLIENT_UNDER_TEST');
export const CLIENT_RELEASE = requireEnv('CLIENT_RELEASE');
export const SEND_CLOSE_REQUEST = requireEnv('SEND_CLOSE_REQUEST');

function requireEnv(name) {
  const value = process.env[name];
  if (!value) throw new Error(`${name} is not set; run the end-to-end tests through ctest`);
  return value;
}

export async function freePort() {
  const server = createServer();
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  await new Promise((resolve) => server.close(resolve));
  return port;
}

async function waitFor(what, probe, { tries = 100, every = 100 } = {}) {
  for (let i = 0; i < tries; i++) {
    const value = await probe().catch(() => undefined);
    if (value) return value;
    await sleep(every);
  }
  throw new Error(`timed out waiting for ${what}`);
}

export class Client {
  static async launch() {
    const port = await freePort();
    const driver = spawn('WebKitWebDriver', [`--port=${port}`], { stdio: 'ignore' });
    const client = new Client(driver, `http://127.0.0.1:${port}`);
    try {
      await waitFor('the driver', async () => (await fetch(`${client.base}/status`)).ok);
      const session = await client.request('POST', '/session', {
        capabilities: {
          alwaysMatch: { 'webkitgtk:browserOptions': { binary: CLIENT, args: ['--automation'] } },
        },
      });
      client.session = session.sessionId;
      client.pid = await waitFor('the client process', async () => {
        const { stdout } = await run('pgrep', ['-n', '-f', `^${CLIENT}`]);
        return Number(stdout.trim());
      });
      client.window = await waitFor('the window', () => client.findWindow());
    } catch (error) {
      await client.close();
      throw error;
    }
    return client;
  }

  constructor(driver, base) {
    this.driver = driver;
    this.base = base;
  }

  async request(method, path, body) {
    const response = await fetch(this.base + path, {
      method,
      headers: { 'content-type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const { value } = await response.json();
    if (!response.ok) throw new Error(`${method} ${path}: ${value.error} ${value.message}`);
    return value;
  }

  // Runs the function's body in the page; `done` is the last argument of an async script.
  execute(script, ...args) {
    return this.request('POST', `/session/${this.session}/execute/sync`, { script, args });
  }

  executeAsync(script, ...args) {
    return this.request('POST', `/session/${this.session}/execute/async`, { script, args });
  }

  navigate(url) {
    return this.request('POST', `/session/${this.session}/url`, { url });
  }

  // Calls a native command from the page, as the page's own bridge module would.
  invoke(message, { withKey = true } = {}) {
    return this.executeAsync(
      `const [message, withKey, done] = arguments;
       if (withKey) message.key = window.__vantoriIpcKey;
       window.webkit.messageHandlers.ipc.postMessage(JSON.stringify(message))
         .then((ok) => done({ ok }), (error) => done({ error: error.message }));`,
      message,
      withKey,
    );
  }

  async findWindow() {
    const { stdout } = await run('xdotool', ['search', '--pid', String(this.pid), '--name', '^Vantori']);
    for (const id of stdout.split(/\s+/).filter(Boolean)) {
      if ((await this.windowInfo(id)).width > 10) return id;
    }
    return undefined;
  }

  async windowInfo(id = this.window) {
    const { stdout: info } = await run('xwininfo', ['-id', id]);
    const { stdout: props } = await run('xprop', ['-id', id, '_NET_WM_NAME', 'WM_NORMAL_HINTS']);
    const number = (label) => Number(info.match(new RegExp(`${label}:\\s+(\\d+)`))[1]);
    const size = (label) => props.match(new RegExp(`${label} size: (\\d+) by (\\d+)`))?.slice(1).map(Number);
    return {
      width: number('Width'),
      height: number('Height'),
      viewable: /Map State: IsViewable/.test(info),
      title: JSON.parse(props.match(/_NET_WM_NAME\(UTF8_STRING\) = (".*")/)?.[1] ?? '""'),
      minimumSize: size('minimum'),
      maximumSize: size('maximum'),
    };
  }

  sendCloseRequest() {
    return run(SEND_CLOSE_REQUEST, [this.window]);
  }

  alive() {
    try {
      process.kill(this.pid, 0);
      return true;
    } catch {
      return false;
    }
  }

  async close() {
    if (this.pid) {
      try {
        process.kill(this.pid, 'SIGKILL');
      } catch {}
    }
    this.driver.kill();
  }
}

export { waitFor };
