#!/usr/bin/env node
// Benchmark of the tutor chat's streaming render: a 5,000-piece answer (Markdown with
// headings, lists, math, code and page citations) streamed to the page as the server
// sends it, one event per piece, read by the same stream reader and rendered by the
// same renderer as the study view. Reports the main-thread time per piece and the time
// from the last piece's arrival to its rendering.
//
//   node bench/frontend/stream_render.mjs [--deltas N] [--interval MS] [--runs R]
//
// Needs npm install and scripts/vendor (the libraries under static/vendor/) and
// Debian's chromium.
import http from 'node:http';
import { readFile } from 'node:fs/promises';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const here = path.dirname(fileURLToPath(import.meta.url));
const repo = path.resolve(here, '../..');
const args = process.argv.slice(2);
const opt = (name, def) => {
  const i = args.indexOf(`--${name}`);
  return i >= 0 ? Number(args[i + 1]) : def;
};
const DELTAS = opt('deltas', 5000);
const INTERVAL = opt('interval', 2);
const RUNS = opt('runs', 3);

// Deterministic pieces of 1 to 4 characters, as a model's tokens arrive.
function answerPieces(n) {
  let seed = 42;
  const rnd = () => ((seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648);
  const blocks = [
    (i) => `## 第${i}节 系统的边界与环境\n\n`,
    () => '系统工程把一个系统看作相互作用的元素的整体（p.12），它的性质不能只由各部分相加得到。',
    () => '在需求分析阶段，我们首先要明确**利益相关者**的需要，再把它们转化为可验证的需求（见 p.45-46）。\n\n',
    () => '- 识别系统边界\n- 列出外部接口\n- 估计约束条件 $C = \\sum_{i=1}^{n} c_i$\n\n',
    () => '可靠度随时间的变化满足：\n\n$$R(t) = e^{-\\lambda t}$$\n\n其中 $\\lambda$ 是失效率（第 88 页）。\n\n',
    () => '```python\ndef reliability(lam, t):\n    return math.exp(-lam * t)\n```\n\n',
    () => 'A trade study compares alternatives against weighted criteria, as the textbook explains on p. 131. ',
    () => '| 方案 | 成本 | 风险 |\n|---|---|---|\n| A | 低 | 高 |\n| B | 中 | 中 |\n\n',
    () => '> 思考：如果把环境也纳入系统，边界会怎样移动？\n\n',
  ];
  const pieces = [];
  let section = 1;
  while (pieces.length < n) {
    const pick = pieces.length === 0 || rnd() < 0.12 ? 0 : 1 + Math.floor(rnd() * (blocks.length - 1));
    const text = blocks[pick](section);
    if (pick === 0) section++;
    for (let i = 0; i < text.length && pieces.length < n;) {
      const len = 1 + Math.floor(rnd() * 4);
      pieces.push(text.slice(i, i + len));
      i += len;
    }
  }
  return pieces;
}

// The server's event form: non-ASCII characters of a piece as \u escapes.
const asciiJson = (obj) => JSON.stringify(obj).replace(/[\u007f-\uffff]/g, (c) => `\\u${c.charCodeAt(0).toString(16).padStart(4, '0')}`);

const TYPES = { '.html': 'text/html; charset=utf-8', '.js': 'application/javascript; charset=utf-8', '.css': 'text/css; charset=utf-8' };

function serve(pieces) {
  return http.createServer(async (req, res) => {
    const url = new URL(req.url, 'http://127.0.0.1');
    if (url.pathname === '/bench/stream') {
      res.writeHead(200, { 'Content-Type': 'text/event-stream; charset=utf-8', 'Cache-Control': 'no-cache' });
      res.write(`data: ${JSON.stringify({ session_id: 'bench' })}\n\n`);
      const interval = Number(url.searchParams.get('interval'));
      const start = Date.now();
      let sent = 0;
      const pump = () => {
        const due = interval > 0 ? Math.min(pieces.length, Math.floor((Date.now() - start) / interval) + 1) : pieces.length;
        for (; sent < due; sent++) res.write(`data: ${asciiJson({ delta: pieces[sent] })}\n\n`);
        if (sent < pieces.length) setTimeout(pump, 1);
        else res.end('data: [DONE]\n\n');
      };
      pump();
      return;
    }
    let file;
    if (url.pathname === '/bench/page.html' || url.pathname === '/bench/page.js') file = path.join(here, path.basename(url.pathname));
    else if (url.pathname.startsWith('/static/')) file = path.join(repo, path.normalize(url.pathname));
    if (!file || !file.startsWith(repo)) {
      res.writeHead(404).end();
      return;
    }
    try {
      const body = await readFile(file);
      res.writeHead(200, { 'Content-Type': TYPES[path.extname(file)] || 'application/octet-stream' }).end(body);
    } catch {
      res.writeHead(404).end();
    }
  });
}

const fmt = (v) => (typeof v === 'number' ? v.toFixed(v < 10 ? 3 : 1) : String(v));
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

async function main() {
  const pieces = answerPieces(DELTAS);
  const server = serve(pieces);
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  const port = server.address().port;
  const browser = await chromium.launch({
    executablePath: process.env.TESSARO_CHROMIUM || '/usr/bin/chromium',
    headless: true,
    args: ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });
  const cases = [
    { mode: 'incremental', interval: INTERVAL },
    { mode: 'incremental', interval: 0 },
    { mode: 'full', interval: INTERVAL },
  ];
  console.log(`stream render: ${DELTAS} pieces, ${pieces.join('').length} characters, ${RUNS} runs each (median)`);
  const keys = ['perDeltaMs', 'handlingMs', 'renderMs', 'layoutMs', 'renders', 'tailChars', 'renderP95', 'renderMax', 'longTasks', 'longTaskMax', 'lastDeltaToRenderMs', 'streamEndToPaintMs', 'firstDeltaToPaintMs'];
  try {
    for (const c of cases) {
      const results = [];
      for (let r = 0; r < RUNS; r++) {
        const page = await browser.newPage({ viewport: { width: 1280, height: 820 } });
        const errors = [];
        page.on('pageerror', (e) => errors.push(e.message));
        page.on('console', (m) => { if (m.type() === 'error') errors.push(m.text()); });
        await page.goto(`http://127.0.0.1:${port}/bench/page.html?mode=${c.mode}&interval=${c.interval}&deltas=${DELTAS}`);
        await page.waitForFunction(() => window.benchResult, null, { timeout: 300000 });
        const res = await page.evaluate(() => window.benchResult);
        await page.close();
        if (res.error || errors.length) throw new Error(res.error || errors.join('\n'));
        if (res.deltas !== DELTAS) throw new Error(`only ${res.deltas} of ${DELTAS} pieces arrived`);
        results.push(res);
      }
      const label = `${c.mode === 'full' ? 'whole-text re-render (comparison)' : 'study view renderer'}, ${c.interval ? `one piece every ${c.interval} ms` : 'all pieces at once'}`;
      console.log(`\n${label}`);
      for (const k of keys) console.log(`  ${k.padEnd(22)} ${fmt(median(results.map((x) => x[k])))}`);
    }
  } finally {
    await browser.close();
    server.close();
  }
}

main().catch((err) => {
  console.error(err);
  process.exit(1);
});
