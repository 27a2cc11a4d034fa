#!/usr/bin/env node
// Benchmark of a citation's click to its page drawn in the reader: the time between the
// page's performance marks 'cite-click' (the chip is clicked) and 'page-drawn' (the page
// image is decoded and shown and the excerpt's highlight placed), in headless chromium
// at 1280x820 against the built server, on R-intro.pdf (Debian's r-doc-pdf). Lessons are
// played through the fake model service so that each answer cites the R-intro pages of
// its own sources; every chip is clicked once with its page never drawn before (cold),
// then once more (warm: the server's drawn-page cache and the page's kept images).
//
//   node bench/frontend/cite_to_page.mjs [--questions N]
//
// Needs the build (server, fake-llm), npm install, scripts/vendor and Debian's chromium.
// The book is fetched as the browser tests fetch it; without it the benchmark is skipped.
import { setup, newPage, openCourse } from '../../tests/browser/lib/harness.mjs';
import { book } from '../../tests/browser/lib/books.mjs';

const QUESTIONS = [
  'How do I make a vector with the function c() and assign it?',
  'How are lists and data frames built and indexed?',
  'How do I read data from files with read.table?',
  'What are factors and how does tapply work?',
  'How do I write my own functions with default arguments?',
  'How are arrays and matrices indexed, and what does outer do?',
];
const arg = (name, dflt) => {
  const i = process.argv.indexOf(name);
  return i > 0 ? Number(process.argv[i + 1]) : dflt;
};

const r = book('R-intro.pdf');
if (r.skip) {
  console.log(`cite_to_page bench skipped: ${r.skip}`);
  process.exit(0);
}
const env = await setup();
try {
  const cid = await env.course('R');
  const rid = (await env.server.post(`/api/courses/${cid}/resources`, { filename: 'R-intro.pdf', data: r.bytes.toString('base64') })).resource_id;
  const sessions = [];
  for (const q of QUESTIONS.slice(0, arg('--questions', QUESTIONS.length))) {
    const turn = async (sid) => {
      const res = await fetch(`${env.server.origin}/api/courses/${cid}/chat`, {
        method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ message: q, session_id: sid, teaching_mode: 'qa' }),
      });
      return JSON.parse((await res.text()).split('\n')[0].slice(6)).session_id;
    };
    await env.fake.reset();
    const sid = await turn('');
    const pages = [...new Set((await env.server.get(`/api/sessions/${sid}/sources`)).messages.at(-1).sources
      .filter((s) => s.resource_id === rid && s.page).map((s) => s.page))];
    await env.fake.script({ pieces: [pages.map((p) => `见 p.${p}。`).join(' ')] });
    await turn(sid);
    sessions.push(sid);
  }

  const context = await env.browser.newContext();
  const page = await newPage(context);
  const times = { cold: [], warm: [] };
  const seen = new Set();
  for (const sid of sessions) {
    await openCourse(page, env.server, cid, 'study', `?session=${sid}`);
    await page.waitForSelector('.msg.tutor[data-cites]:last-child');
    const chips = page.locator('.msg.tutor').last().locator('button.cite');
    for (const round of ['first', 'again']) {
      for (let i = 0; i < await chips.count(); i++) {
        const n = await chips.nth(i).getAttribute('data-page');
        await page.evaluate(() => performance.clearMeasures('cite-to-page'));
        await chips.nth(i).click();
        const ms = await page.waitForFunction(() => performance.getEntriesByName('cite-to-page')[0]?.duration).then((h) => h.jsonValue());
        (round === 'again' || seen.has(n) ? times.warm : times.cold).push(ms);
        seen.add(n);
      }
    }
  }
  const stats = (xs) => {
    const s = [...xs].sort((a, b) => a - b);
    const at = (q) => s[Math.min(s.length - 1, Math.floor(q * s.length))];
    return s.length ? `n=${s.length} median=${at(0.5).toFixed(1)} ms p90=${at(0.9).toFixed(1)} ms max=${s[s.length - 1].toFixed(1)} ms` : 'n=0';
  };
  console.log('citation click -> page drawn with its highlight (1280x820, device pixel ratio 1)');
  console.log(`  page not drawn before: ${stats(times.cold)}`);
  console.log(`  page drawn before:     ${stats(times.warm)}`);
} finally {
  await env.done();
}
