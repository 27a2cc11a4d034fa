// Starts the built server and the fake chat-completion service on free loopback
// ports, each with fresh state, and drives Debian's chromium against them.
import { spawn, execFileSync } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { mkdtempSync, mkdirSync, rmSync, existsSync, readFileSync } from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const here = path.dirname(fileURLToPath(import.meta.url));
export const repo = path.resolve(here, '../../..');
export const buildDir = process.env.TESSARO_BUILD_DIR || path.join(repo, 'build');
export const serverBinary = path.join(buildDir, 'server', 'tessaro-server');
export const fakeBinary = path.join(buildDir, 'tests', 'fake_llm', 'fake-llm');
export const shotDir = process.env.TESSARO_SHOT_DIR || path.join(buildDir, 'screenshots');
export const CHROMIUM = process.env.TESSARO_CHROMIUM || '/usr/bin/chromium';

export const CHROMIUM_ARGS = [
  '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
  '--disable-component-update', '--disable-sync',
];

export function freePort() {
  return new Promise((resolve, reject) => {
    const srv = net.createServer();
    srv.unref();
    srv.on('error', reject);
    srv.listen(0, '127.0.0.1', () => {
      const { port } = srv.address();
      srv.close(() => resolve(port));
    });
  });
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function waitFor(check, what, seconds = 15) {
  const until = Date.now() + seconds * 1000;
  let last;
  while (Date.now() < until) {
    try {
      if (await check()) return;
    } catch (err) {
      last = err;
    }
    await sleep(50);
  }
  throw new Error(`timed out waiting for ${what}${last ? `: ${last.message}` : ''}`);
}

function startProcess(binary, args, env) {
  if (!existsSync(binary)) throw new Error(`missing ${binary}: build it first`);
  const child = spawn(binary, args, { env: { ...process.env, ...env }, stdio: ['ignore', 'pipe', 'pipe'] });
  let output = '';
  child.stdout.on('data', (d) => { output += d; });
  child.stderr.on('data', (d) => { output += d; });
  child.output = () => output;
  return child;
}

function stopProcess(child) {
  return new Promise((resolve) => {
    if (!child || child.exitCode !== null || child.signalCode !== null) return resolve();
    const timer = setTimeout(() => child.kill('SIGKILL'), 3000);
    child.once('exit', () => {
      clearTimeout(timer);
      resolve();
    });
    child.kill('SIGTERM');
  });
}

// The fake chat-completion service; `script` queues replies for the next requests
// (`scriptPlan` those of search planning requests).
export async function startFake({ delayMs = 20 } = {}) {
  const port = await freePort();
  const child = startProcess(fakeBinary, ['--port', String(port), '--delay-ms', String(delayMs)]);
  const base = `http://127.0.0.1:${port}`;
  await waitFor(async () => (await fetch(`${base}/__health`)).ok, 'the fake service');
  const control = async (method, p, body) => {
    const res = await fetch(`${base}${p}`, {
      method,
      headers: { 'Content-Type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    if (!res.ok) throw new Error(`fake ${method} ${p}: ${res.status} ${await res.text()}`);
    return res.json();
  };
  return {
    port,
    baseUrl: `${base}/v1`,
    script: (replies) => control('POST', '/__script', replies),
    // Replies for the search planning requests, which take none of `script`'s.
    scriptPlan: (replies) => control('POST', '/__script_plan', replies),
    requests: async () => (await control('GET', '/__requests')).requests,
    reset: () => control('POST', '/__reset', {}),
    stop: () => stopProcess(child),
  };
}

// The access token of every server started here (through TESSARO_TOKEN): one per test
// file, so a server started again on the same port takes the cookie pages already hold.
export const TOKEN = randomBytes(32).toString('base64url');
export const TOKEN_HEADER = 'X-Tessaro-Token';

// The cookie the server sets at /?token=, as a browser keeps it.
export const tokenCookie = (port) => ({
  name: `tessaro_token_${port}`, value: TOKEN, domain: '127.0.0.1', path: '/', httpOnly: true, sameSite: 'Strict',
});

// Ports of the servers started so far and the browsers launched: every context of every
// browser holds the cookie of every server, whichever was started first, so that a test
// opens pages at the bare address as the desktop window shows them.
const servedPorts = new Set();
const browsers = new Set();

async function shareCookies(ports) {
  const cookies = [...ports].map(tokenCookie);
  for (const browser of browsers) {
    for (const context of browser.contexts()) await context.addCookies(cookies).catch(() => {});
  }
}

// fetch with the token, for calls a test makes outside the page.
export const tokenFetch = (url, init = {}) =>
  fetch(url, { ...init, headers: { ...init.headers, [TOKEN_HEADER]: TOKEN } });

// The server with its own data directory (kept when `dataDir` is given), on `port` or a free one.
export async function startServer({ dataDir, port: wanted } = {}) {
  const port = wanted || await freePort();
  const dir = dataDir || mkdtempSync(path.join(os.tmpdir(), 'tessaro-browser-'));
  const child = startProcess(serverBinary, ['--port', String(port)], { TESSARO_DATA_DIR: dir, TESSARO_TOKEN: TOKEN });
  const origin = `http://127.0.0.1:${port}`;
  await waitFor(async () => (await tokenFetch(`${origin}/api/version`)).ok, 'the server');
  servedPorts.add(port);
  await shareCookies([port]);
  const call = async (method, p, body) => {
    const res = await tokenFetch(`${origin}${p}`, {
      method,
      headers: { 'Content-Type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const json = await res.json().catch(() => null);
    if (!res.ok) throw new Error(`${method} ${p}: ${res.status} ${JSON.stringify(json)}`);
    return json;
  };
  return {
    port,
    origin,
    dataDir: dir,
    get: (p) => call('GET', p),
    post: (p, body) => call('POST', p, body ?? {}),
    // A request to `p` on this server with the token, answered as fetch answers.
    fetch: (p, init) => tokenFetch(`${origin}${p}`, init),
    // The address the server prints at start: opening it sets the cookie.
    tokenUrl: `${origin}/?token=${TOKEN}`,
    output: () => child.output(),
    async stop({ keepData = false } = {}) {
      await stopProcess(child);
      if (!keepData && !dataDir) rmSync(dir, { recursive: true, force: true });
    },
  };
}

// A browser whose new contexts hold the token cookies of the servers started (a test of
// a page without them clears them: context.clearCookies()).
export async function launchBrowser() {
  const browser = await chromium.launch({ executablePath: CHROMIUM, headless: true, args: CHROMIUM_ARGS });
  const newContext = browser.newContext.bind(browser);
  browser.newContext = async (options) => {
    const context = await newContext(options);
    if (servedPorts.size) await context.addCookies([...servedPorts].map(tokenCookie));
    return context;
  };
  browsers.add(browser);
  browser.on('disconnected', () => browsers.delete(browser));
  return browser;
}

// A page that records console errors and uncaught exceptions.
export async function newPage(context, { width = 1280, height = 820 } = {}) {
  const page = await context.newPage();
  await page.setViewportSize({ width, height });
  page.errors = [];
  page.on('console', (msg) => {
    if (msg.type() === 'error') page.errors.push(`console: ${msg.text()}`);
  });
  page.on('pageerror', (err) => page.errors.push(`pageerror: ${err.message}`));
  return page;
}

export async function screenshot(page, name) {
  mkdirSync(shotDir, { recursive: true });
  await page.screenshot({ path: path.join(shotDir, `${name}.png`) });
}

// Everything one test file needs: server, fake service, browser; `done` stops all.
export async function setup({ delayMs } = {}) {
  const fake = await startFake({ delayMs });
  const server = await startServer();
  const browser = await launchBrowser();
  return {
    fake,
    server,
    browser,
    // A course whose model is the fake service, made through the API.
    async course(name = '系统工程导论', extra = {}) {
      const r = await server.post('/api/courses', {
        name, desc: '', baseUrl: fake.baseUrl, apiKey: 'test-key', model: 'fake-model', teaching_mode: 'lecture', ...extra,
      });
      return r.id;
    },
    async upload(cid, filename, text) {
      return server.post(`/api/courses/${cid}/resources`, { filename, data: Buffer.from(text).toString('base64') });
    },
    // Runs SQL on the server's tutor.db, for histories longer than a test can make through the API.
    sql(text) {
      execFileSync('sqlite3', ['-cmd', '.timeout 5000', path.join(server.dataDir, 'tutor.db'), text]);
    },
    async done() {
      await browser.close().catch(() => {});
      await server.stop();
      await fake.stop();
    },
  };
}

export const fixture = (name) => readFileSync(path.join(here, '..', 'fixtures', name));

// A server and a page on its origin without the app, for importing the page's modules
// into: {server, browser, page}; `stop` ends both.
export async function moduleHost() {
  const server = await startServer();
  const browser = await launchBrowser();
  const page = await newPage(await browser.newContext());
  await page.goto(`${server.origin}/static/css/app.css`); // any page of the origin, no app
  return {
    server,
    browser,
    page,
    async stop() {
      await browser.close();
      await server.stop();
    },
  };
}

// The whole content of a download.
export async function downloaded(download) {
  const chunks = [];
  for await (const c of await download.createReadStream()) chunks.push(c);
  return Buffer.concat(chunks);
}

// Opens a course page and waits until its view has been drawn.
export async function openCourse(page, server, cid, tab = 'study', query = '') {
  await page.goto(`${server.origin}/#/course/${cid}/${tab}${query}`);
  await page.waitForSelector(`nav.tabs a[data-tab="${tab}"][aria-current="page"]`);
  await page.waitForSelector(`#tab-${tab} > *`);
}

// Requests the page sent to the server's API, bodies parsed.
export function recordApi(page) {
  const sent = [];
  page.on('request', (req) => {
    const url = new URL(req.url());
    if (!url.pathname.startsWith('/api/')) return;
    let body = null;
    try {
      body = req.postData() ? JSON.parse(req.postData()) : null;
    } catch {
      body = req.postData();
    }
    sent.push({ method: req.method(), path: url.pathname, body });
  });
  return sent;
}

// The text of the system message of a request the fake service received.
export function systemPrompt(request) {
  const body = JSON.parse(request.body);
  const sys = (body.messages || []).find((m) => m.role === 'system');
  return sys ? sys.content : '';
}
