// Accessibility on a real two-book course (R-intro.pdf and lshort-zh-cn.pdf): axe-core
// finds no violation of its default rules on any view, in the light theme and in the
// dark one the page takes from the system, at the largest and the smallest window; each
// view is photographed so. Then the keyboard: every tab stop shows its focus, hidden
// file pickers are none, the conversation log is reached and scrolled, Esc stops an
// answer, and answers are announced once they are complete.
import { before, after } from 'node:test';
import assert from 'node:assert/strict';
import { setup, newPage, openCourse, screenshot } from './lib/harness.mjs';
import { booksMissing, twoBookCourse, testWithBooks } from './lib/books.mjs';
import { axeViolations, THEMES, SIZES } from './lib/axe.mjs';

const R = 'R-intro.pdf';
// An answer with every kind of rendered content, and a citation of R-intro.
const ANSWER = (page) => [
  '## 向量与赋值\n\n用 `c()` 把数值连成向量，再用 `<-` 赋值',
  `（p.${page}）。\n\n| 函数 | 作用 |\n| --- | --- |\n| \`c()\` | 连接成向量 |\n| \`length()\` | 向量的长度 |\n\n`,
  '```r\nx <- c(10.4, 5.6, 3.1, 6.4, 21.7)\nmean(x)\n```\n\n',
  '样本方差 $s^2 = \\frac{1}{n-1}\\sum_i (x_i - \\bar x)^2$，也可以写成\n\n$$\\bar x = \\frac{1}{n}\\sum_{i=1}^{n} x_i$$\n\n',
  '> 提示：先读 R-intro 的第 2 章，再动手练习。\n\n1. 打开 R；\n2. 输入上面的代码；\n3. 看看 `mean(x)` 的结果。',
];

let env;
let cid;
let sid;
let skip = null;
before(async () => {
  skip = booksMissing();
  if (skip) return;
  env = await setup();
  ({ cid } = await twoBookCourse(env));
  // Two turns: the first tells which pages the model is given, the second cites one.
  const page = await newPage(await env.browser.newContext());
  await openCourse(page, env.server, cid, 'study');
  const ask = async (text) => {
    const n = await page.locator('.msg.tutor:not(.streaming)').count();
    await page.fill('#study-input', text);
    await page.click('button.send');
    await page.waitForFunction((k) => document.querySelectorAll('.msg.tutor:not(.streaming)').length === k + 1, n);
  };
  const QUESTION = 'How do I make a vector with the function c() and assign it?';
  await ask(QUESTION);
  sid = await page.locator('.session-id').getAttribute('title');
  const sources = (await env.server.get(`/api/sessions/${sid}/sources`)).messages.at(-1).sources;
  const cited = sources.find((s) => s.filename === R && s.page) || { page: 8 };
  // Two books: the model was given printed page labels, and cites one.
  await env.fake.script({ pieces: ANSWER(cited.label ?? cited.page) });
  await ask(QUESTION);
  await page.context().close();

  // One graded practice answer, for the practice list and the statistics.
  const chapter = (await env.server.get(`/api/courses/${cid}`)).chapters[3];
  const json = (obj) => ({ answer: '```json\n' + JSON.stringify(obj) + '\n```' });
  await env.fake.script([
    json({ question: '用 `c()` 建一个向量并求它的平均值。', chapters: [chapter] }),
    json({ score: 75, feedback: '思路正确，**赋值**写法见 p.8。', chapter_scores: { [chapter]: 75 } }),
  ]);
  const q = await env.server.post(`/api/courses/${cid}/practice/gen`, { chapter, lang: 'zh' });
  await env.server.post(`/api/courses/${cid}/practice/submit`, { question: q.question, answer: 'x <- c(1, 2); mean(x)', chapters: [chapter], chapter, lang: 'zh' });
});
after(() => env && env.done());

const bookTest = testWithBooks(() => skip);

// Until nothing in the view is still loading.
const settled = (page) => page.waitForFunction(() => !document.querySelector('#view [aria-busy="true"]'));

async function home(page) {
  await page.goto(`${env.server.origin}/`);
  await page.waitForSelector('.course-card');
  await settled(page);
}

async function tab(page, name, query = '') {
  await openCourse(page, env.server, cid, name, query);
  await settled(page);
}

// Each view as the learner reaches it, drawn and loaded.
const VIEWS = {
  home,
  study: async (page) => {
    await tab(page, 'study', `?session=${sid}`);
    await page.waitForSelector('.msg.tutor .md table');
    await page.locator('.msg.tutor button.cite').first().click();
    // The log shows the answer's code and formulas.
    await page.evaluate(() => {
      const log = document.querySelector('.chat-log');
      const pre = log.querySelector('.msg.tutor:last-child pre');
      log.scrollTop += pre.getBoundingClientRect().top - log.getBoundingClientRect().top - 20;
    });
    await page.waitForFunction(() => {
      const img = document.querySelector('.reader:not([hidden]) .page-img');
      return img && img.complete && img.naturalWidth > 0;
    });
    await page.mouse.move(0, 0);
  },
  resources: async (page) => {
    await tab(page, 'resources');
    await page.waitForSelector('li.book');
  },
  practice: async (page) => {
    await tab(page, 'practice');
    await page.locator('.attempt summary').first().click();
  },
  stats: (page) => tab(page, 'stats'),
  history: async (page) => {
    await tab(page, 'history');
    await page.waitForSelector('.transcript .msg.tutor');
  },
  settings: async (page) => {
    await tab(page, 'settings');
    await page.waitForSelector('.key-state.ok');
    await page.click('form.settings-form button[type=submit]');
    await page.waitForSelector('.toast');
  },
  search: async (page) => {
    await tab(page, 'resources');
    await page.fill('#course-search', 'vector');
    await page.waitForSelector('.search-results button.hit');
  },
  'new-course-dialog': async (page) => {
    await home(page);
    await page.click('.courses .section-head button:not(.secondary)');
    await page.waitForSelector('dialog.form-dialog[open]');
  },
  'confirm-dialog': async (page) => {
    await home(page);
    await page.click('.course-card button.danger');
    await page.waitForSelector('dialog.confirm[open]');
  },
};

for (const [theme, colorScheme] of THEMES) {
  bookTest(`axe finds no violation on any view (${theme} theme), at both window sizes`, async () => {
    const context = await env.browser.newContext({ colorScheme });
    const found = [];
    for (const [name, open] of Object.entries(VIEWS)) {
      const page = await newPage(context, SIZES[0]);
      await open(page);
      assert.equal(await page.getAttribute('html', 'data-theme'), theme);
      for (const size of SIZES) {
        await page.setViewportSize(size);
        await page.waitForTimeout(150);
        await screenshot(page, `${name}-${theme}-${size.width}x${size.height}`);
        for (const v of await axeViolations(page)) found.push(`${name} ${size.width}: ${v}`);
      }
      assert.deepEqual(page.errors, [], name);
      await page.close();
    }
    assert.deepEqual(found, []);
    await context.close();
  });
}

// The focus ring is drawn as an outline or a box shadow.
const focusShown = (page) => page.evaluate(() => {
  const el = document.activeElement;
  const s = getComputedStyle(el);
  return {
    what: `${el.tagName.toLowerCase()}${el.id ? `#${el.id}` : ''}${el.className && typeof el.className === 'string' ? `.${el.className.split(' ').join('.')}` : ''}`,
    file: el.type === 'file',
    log: el.getAttribute('role') === 'log',
    ring: (s.outlineStyle !== 'none' && parseFloat(s.outlineWidth) > 0) || s.boxShadow !== 'none',
  };
});

// Tabs through the page from its start, `n` times; what each stop was. Past the last
// stop the focus leaves the page (the body), and comes back at the first.
async function tabStops(page, n) {
  await page.evaluate(() => document.activeElement && document.activeElement.blur());
  const stops = [];
  for (let i = 0; i < n; i++) {
    await page.keyboard.press('Tab');
    stops.push(await focusShown(page));
  }
  return stops.filter((s) => s.what !== 'body');
}

bookTest('by keyboard: focus always shows, file pickers are no stops, the log is reached and scrolled', async () => {
  for (const [theme, colorScheme] of THEMES) {
    const context = await env.browser.newContext({ colorScheme });
    const page = await newPage(context, SIZES[1]);
    for (const view of ['study', 'resources', 'home']) {
      await (view === 'home' ? home(page) : tab(page, view, view === 'study' ? `?session=${sid}` : ''));
      const stops = await tabStops(page, view === 'resources' ? 40 : 25);
      assert.deepEqual(stops.filter((s) => !s.ring).map((s) => s.what), [], `${view} ${theme}: stops without a focus ring`);
      assert.deepEqual(stops.filter((s) => s.file).map((s) => s.what), [], `${view}: file pickers as tab stops`);
      if (view === 'study') assert.ok(stops.some((s) => s.log), 'the conversation log is not reached by Tab');
    }

    assert.deepEqual(page.errors, []);
    await page.close();

    // A fresh page: tabbing past the end above left the keyboard outside it.
    const study = await newPage(context, SIZES[1]);
    await tab(study, 'study', `?session=${sid}`);
    const log = study.locator('.chat-log');
    assert.equal(await log.getAttribute('aria-live'), 'polite');
    await log.focus();
    const top = () => log.evaluate((el) => el.scrollTop);
    const span = await log.evaluate((el) => el.scrollHeight - el.clientHeight);
    assert.ok(span > 100, `the log should overflow the small window: ${span}`);
    assert.ok(await top() > 0, 'a resumed conversation opens at its end');
    await study.keyboard.press('Home');
    await study.waitForFunction(() => document.querySelector('.chat-log').scrollTop === 0);
    // A key pressed while Home's smooth scroll still runs can be swallowed by it.
    for (let i = 0; i < 10 && (await top()) === 0; i++) {
      await study.keyboard.press('PageDown');
      await study.waitForTimeout(100);
    }
    assert.ok(await top() > 0, 'PageDown does not scroll the log');
    assert.deepEqual(study.errors, []);
    await context.close();
  }
});

bookTest('Esc stops an answer unless something else takes it; the answer is busy for screen readers until complete', async () => {
  const page = await newPage(await env.browser.newContext());
  await tab(page, 'study');
  await env.fake.script({ pieces: Array.from({ length: 40 }, (_, i) => `第${i}段。`), delay_ms: 200 });
  await page.fill('#study-input', '讲长一点');
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => document.querySelector('.msg.tutor.streaming')?.textContent.includes('第1段'));
  assert.equal(await page.locator('.msg.tutor').last().getAttribute('aria-busy'), 'true');
  // An Esc that closes the search results is theirs; the next one stops the answer.
  await page.fill('#course-search', 'vector');
  await page.waitForSelector('.search-results button.hit');
  await page.keyboard.press('Escape');
  await page.waitForSelector('.search-results', { state: 'hidden' });
  assert.equal(await page.locator('.msg.tutor.streaming').count(), 1);
  await page.keyboard.press('Escape');
  await page.waitForSelector('.msg.tutor:not(.streaming) .stream-note');
  const last = page.locator('.msg.tutor').last();
  assert.match(await last.locator('.stream-note').textContent(), /已停止/);
  assert.equal(await last.getAttribute('aria-busy'), null);
  assert.ok(!(await last.textContent()).includes('第39段'));
  assert.ok(await page.locator('button.stop').isHidden());
  // The stopped answer's note and marks pass too.
  assert.deepEqual(await axeViolations(page), []);
  assert.deepEqual(page.errors, []);
  await page.context().close();
});
