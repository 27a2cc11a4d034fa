// Hostile model output and hostile stored texts must never run: the tutor's streamed
// answer, the same answer read back from the history, a practice question and its
// feedback, a course's name; and without the sanitiser the text is shown, not parsed.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { setup, newPage, openCourse } from './lib/harness.mjs';

let env;
let cid;
before(async () => {
  env = await setup();
  cid = await env.course('<img src=x onerror="window.__xss=\'course\'">课程');
});
after(() => env && env.done());

// Each piece tries one way in; every one sets window.__xss when it runs.
const HOSTILE = [
  '<script>window.__xss="script"</script>',
  '<img src=x onerror="window.__xss=\'img\'">',
  '<iframe src="javascript:parent.__xss=\'iframe\'"></iframe>',
  '<iframe srcdoc="<script>parent.__xss=\'srcdoc\'</script>"></iframe>',
  '[链接一](javascript:window.__xss="md-link")',
  '<a href="JaVaScRiPt:window.__xss=\'a\'">链接二</a>',
  '<a href=" javascript:window.__xss=\'a-space\'">链接三</a>',
  '<svg><script>window.__xss="svg"</script></svg>',
  '<svg onload="window.__xss=\'svg-onload\'"><circle r="4"/></svg>',
  '<math><mtext><table><mglyph><style><img src=x onerror="window.__xss=\'mxss\'">',
  '<details open ontoggle="window.__xss=\'toggle\'"><summary>展开</summary></details>',
  '<p onclick="window.__xss=\'click\'" id="clickme">点这里</p>',
  '<object data="javascript:window.__xss=\'object\'"></object><embed src="javascript:window.__xss=\'embed\'">',
  '<form action="javascript:window.__xss=\'form\'"><button id="formbtn">提交</button></form>',
  '<div style="position:fixed;inset:0;z-index:99;background:red">覆盖层</div>',
  '$\\href{javascript:window.__xss="katex"}{公式链接}$',
];
const hostileText = HOSTILE.map((p, i) => `安全文本${i}：${p}\n\n`).join('');

// Fails with the list of what got through in the rendered containers.
async function assertClean(page, scope) {
  await page.evaluate(() => new Promise((r) => setTimeout(r, 300))); // give event handlers a chance to fire
  const found = await page.evaluate((sel) => {
    const bad = [];
    if (window.__xss !== undefined) bad.push(`ran: ${window.__xss}`);
    for (const root of document.querySelectorAll(sel)) {
      for (const el of root.querySelectorAll('*')) {
        const tag = el.tagName.toLowerCase();
        if (['script', 'iframe', 'object', 'embed', 'img', 'form', 'button', 'style'].includes(tag)) bad.push(`element ${tag}`);
        for (const a of el.attributes) {
          if (a.name.startsWith('on')) bad.push(`${tag}[${a.name}]`);
          if (/^\s*javascript:/i.test(a.value)) bad.push(`${tag}[${a.name}=${a.value}]`);
          if (a.name === 'style' && /fixed|absolute/.test(a.value)) bad.push(`${tag}[style=${a.value}]`);
        }
      }
    }
    return bad;
  }, scope);
  assert.deepEqual(found, []);
  // The harmless text around each attempt is still there.
  const text = await page.locator(scope).last().textContent();
  for (let i = 0; i < HOSTILE.length; i++) assert.ok(text.includes(`安全文本${i}`), `安全文本${i} missing`);
}

async function clickEverything(page, scope) {
  for (const link of await page.locator(`${scope} a`).all()) await link.click({ modifiers: ['Control'] }).catch(() => {});
  await page.locator(`${scope} p:has-text("点这里")`).last().click();
  assert.equal(await page.evaluate(() => window.__xss), undefined);
}

test('hostile streamed answer: nothing runs, live or read back from the history', async () => {
  const context = await env.browser.newContext();
  const page = await newPage(context);
  await openCourse(page, env.server, cid, 'study');
  // The course name is shown as text.
  assert.equal(await page.locator('.course-head h1').textContent(), '<img src=x onerror="window.__xss=\'course\'">课程');
  await env.fake.reset();
  await env.fake.script({ pieces: HOSTILE.map((p, i) => `安全文本${i}：${p}\n\n`), delay_ms: 10 });
  await page.fill('#study-input', '讲讲');
  await page.click('button.send');
  await page.waitForSelector('.msg.tutor:not(.streaming)');
  await assertClean(page, '.msg.tutor .content');
  await clickEverything(page, '.msg.tutor .content');

  await openCourse(page, env.server, cid, 'history');
  await page.waitForSelector('.transcript .msg.tutor');
  await assertClean(page, '.transcript .msg.tutor .content');
  await clickEverything(page, '.transcript .msg.tutor .content');
  assert.equal(context.pages().length, 1, 'a link opened a window');
  assert.deepEqual(page.errors, []);
  await context.close();
});

test('hostile practice question and feedback: nothing runs', async () => {
  const context = await env.browser.newContext();
  const page = await newPage(context);
  await env.upload(cid, 'book.md', '教材内容。'.repeat(40));
  await openCourse(page, env.server, cid, 'practice');
  await env.fake.reset();
  const fenced = (obj) => ({ answer: '```json\n' + JSON.stringify(obj) + '\n```' });
  await env.fake.script([
    fenced({ question: hostileText, chapters: ['book.md'] }),
    fenced({ score: 50, feedback: hostileText, chapter_scores: {} }),
  ]);
  await page.click('button.gen');
  await page.waitForSelector('#practice-answer');
  await assertClean(page, '.question-card .question');
  await page.fill('#practice-answer', '答');
  await page.click('button.submit');
  await page.waitForSelector('.feedback');
  await assertClean(page, '.question-card .feedback');
  // The stored attempt, listed again.
  await page.locator('.attempt summary').first().click();
  await assertClean(page, '.attempt .md');
  assert.deepEqual(page.errors, []);
  await context.close();
});

test('without the sanitiser the answer is shown as plain text, never parsed as HTML', async () => {
  const context = await env.browser.newContext();
  await context.route('**/static/vendor/purify.es.js', (route) => route.fulfill({ status: 404, body: '' }));
  const page = await newPage(context);
  await openCourse(page, env.server, cid, 'study');
  await env.fake.reset();
  await env.fake.script({ pieces: ['**粗体**', HOSTILE[0], HOSTILE[1]] });
  await page.fill('#study-input', '讲讲');
  await page.click('button.send');
  await page.waitForSelector('.msg.tutor:not(.streaming)');
  const content = page.locator('.msg.tutor .content').last();
  assert.equal(await content.locator('*:not(p.plain, .md-stable, .md-tail)').count(), 0);
  assert.equal(await content.textContent(), `**粗体**${HOSTILE[0]}${HOSTILE[1]}`);
  assert.equal(await page.evaluate(() => window.__xss), undefined);
  // The only complaints are the missing file itself.
  assert.deepEqual(page.errors.filter((e) => !e.includes('Failed to load resource')), []);
  await context.close();
});
