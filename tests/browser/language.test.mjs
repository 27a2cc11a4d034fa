// The interface language: Chinese by default, English on request, remembered across
// reloads and across server starts on another port, and sent with teaching requests.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { setup, startServer, newPage, openCourse, recordApi, systemPrompt, screenshot } from './lib/harness.mjs';

let env;
before(async () => { env = await setup(); });
after(() => env && env.done());

const ENGLISH_DIRECTIVE = 'The student is using the English interface';

test('switch to English: the interface, the teaching requests and the model prompt follow', async () => {
  const context = await env.browser.newContext();
  const page = await newPage(context);
  const sent = recordApi(page);
  const cid = await env.course('双语课程');
  await env.upload(cid, 'book.md', 'Systems thinking looks at the whole. '.repeat(40));
  await openCourse(page, env.server, cid, 'study');
  assert.equal(await page.getAttribute('html', 'lang'), 'zh-CN');
  assert.equal(await page.locator('nav.tabs a[data-tab="practice"]').textContent(), '练习与复习');

  await page.click('.lang-switch');
  await page.waitForSelector('nav.tabs a[data-tab="practice"]:has-text("Practice & review")');
  assert.equal(await page.getAttribute('html', 'lang'), 'en');
  await page.reload();
  await page.waitForSelector('#study-input');
  assert.equal(await page.locator('button.send').textContent(), 'Send');

  await env.fake.reset();
  await page.fill('#study-input', 'What is a system?');
  await page.click('button.send');
  await page.waitForSelector('.msg.tutor:not(.streaming)');
  await screenshot(page, 'study-english');
  await page.click('nav.tabs a[data-tab="practice"]');
  await page.click('button.gen');
  await page.waitForSelector('#practice-answer');

  const teaching = sent.filter((r) => /\/(chat|practice\/gen)$/.test(r.path));
  assert.deepEqual(teaching.map((r) => r.body.lang), ['en', 'en']);
  const upstream = await env.fake.requests();
  assert.equal(upstream.length, 2);
  for (const r of upstream) assert.ok(systemPrompt(r).includes(ENGLISH_DIRECTIVE), systemPrompt(r));

  // And back to Chinese.
  await page.click('.lang-switch');
  await page.waitForSelector('button.gen:has-text("出一道题")');
  assert.deepEqual(page.errors, []);
  await context.close();
});

test('the choice survives a new server on another port, as the desktop window gets at every start', async () => {
  const context = await env.browser.newContext();
  const page = await newPage(context);
  await page.goto(`${env.server.origin}/`);
  await page.click('.lang-switch');
  await page.waitForSelector('h1:has-text("My courses")');

  const other = await startServer();
  try {
    assert.notEqual(other.port, env.server.port);
    const next = await newPage(context);
    await next.goto(`${other.origin}/`);
    await next.waitForSelector('h1:has-text("My courses")');
    assert.equal(await next.getAttribute('html', 'lang'), 'en');
    assert.deepEqual(next.errors, []);
  } finally {
    await other.stop();
  }
  assert.deepEqual(page.errors, []);
  await context.close();
});
