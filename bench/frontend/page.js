// Runs one streamed answer through the tutor view's stream reader and renderer and
// records where the main thread's time goes.
import { ready } from '/static/js/libs.js';
import { readEvents } from '/static/js/sse.js';
import { StreamView } from '/static/js/stream_view.js';

const params = new URLSearchParams(location.search);
const mode = params.get('mode') || 'incremental';

async function run() {
  await ready;
  const out = document.getElementById('out');
  const log = out.closest('.chat-log');
  // Following the answer down reads its height, which lays the page out: that time
  // is counted apart.
  let layout = 0;
  const view = new StreamView(out, {
    onRender: () => {
      const t0 = performance.now();
      log.scrollTop = log.scrollHeight;
      layout += performance.now() - t0;
    },
  });
  if (mode === 'full') view.findCut = () => view.stableLen; // every frame renders the whole text

  const renders = [];
  let lastDeltaAt = 0;
  let lastDeltaRenderedAt = 0;
  let deltas = 0;
  let handling = 0; // time spent decoding events and appending pieces
  const tails = [];
  const timed = (fn) => function () {
    tails.push(view.text.length - view.stableLen);
    const t0 = performance.now();
    fn.call(view);
    const t1 = performance.now();
    renders.push(t1 - t0);
    if (lastDeltaAt && t0 >= lastDeltaAt && !lastDeltaRenderedAt) lastDeltaRenderedAt = t1;
  };
  view.flush = timed(StreamView.prototype.flush);
  view.finish = timed(StreamView.prototype.finish);

  const longTasks = [];
  new PerformanceObserver((l) => { for (const e of l.getEntries()) longTasks.push(e.duration); })
    .observe({ type: 'longtask', buffered: true });

  const total = Number(params.get('deltas'));
  const started = performance.now();
  let firstDeltaAt = 0;
  const res = await fetch(`/bench/stream?${params}`);
  await readEvents(res, (ev) => {
    const t0 = performance.now();
    if (typeof ev.delta === 'string') {
      if (!firstDeltaAt) firstDeltaAt = t0;
      view.append(ev.delta);
      deltas++;
      if (deltas === total) lastDeltaAt = performance.now();
    }
    handling += performance.now() - t0;
  });
  const streamEnd = performance.now();
  // The stream's end renders the whole answer as one document.
  view.finish();
  await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
  const painted = performance.now();
  const renderTotal = renders.reduce((a, b) => a + b, 0);
  const sorted = [...renders].sort((a, b) => a - b);
  window.benchResult = {
    mode,
    deltas,
    chars: view.text.length,
    renders: renders.length,
    handlingMs: handling,
    renderMs: renderTotal,
    layoutMs: layout,
    tailChars: tails.reduce((a, b) => a + b, 0) / tails.length,
    perDeltaMs: (handling + renderTotal) / deltas,
    renderP50: sorted[Math.floor(sorted.length * 0.5)],
    renderP95: sorted[Math.floor(sorted.length * 0.95)],
    renderMax: sorted[sorted.length - 1],
    longTasks: longTasks.length,
    longTaskMax: longTasks.length ? Math.max(...longTasks) : 0,
    lastDeltaToRenderMs: lastDeltaRenderedAt - lastDeltaAt,
    streamEndToPaintMs: painted - streamEnd,
    firstDeltaToPaintMs: painted - firstDeltaAt,
    wallMs: painted - started,
    html: out.innerHTML.length,
  };
}

run().catch((err) => { window.benchResult = { error: String(err && err.stack || err) }; });
