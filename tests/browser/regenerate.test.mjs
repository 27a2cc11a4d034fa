// Answers that ended early are marked 已停止 when a session is reopened, in the study
// view and in the history; 重新回答 replaces the last answer, from its button or from
// the explanation of a cut stream.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { setup, newPage, openCourse, recordApi, screenshot } from './lib/harness.mjs';

let env;
let cid;
before(async () => {
  env = await setup();
  cid = await env.course('重新回答');
  await env.upload(cid, '第1章 系统思维.md', '# 系统思维\n\n系统是相互作用的元素组成的整体。'.repeat(20));
});
after(() => env && env.done());

async function studyPage(query = '') {
  const context = await env.browser.newContext();
  const page = await newPage(context);
  const sent = recordApi(page);
  await openCourse(page, env.server, cid, 'study', query);
  return { page, sent, context };
}

const settled = (page, n) => page.waitForFunction((count) =>
  document.querySelectorAll('.msg.tutor:not(.streaming)').length === count && !document.querySelector('.msg.streaming'), n);

async function ask(page, text, n) {
  await page.fill('#study-input', text);
  await page.click('button.send');
  await settled(page, n);
}

const sessionId = (page) => page.locator('.session-id').getAttribute('title');
// Per bubble of the log: [who, stop mark or '', has 重新回答].
const marks = (page) => page.locator('.chat-log .msg').evaluateAll((ms) => ms.map((m) => [
  m.classList.contains('user') ? 'user' : 'tutor',
  m.querySelector('.stopped-mark')?.textContent || '',
  Boolean(m.querySelector('button.regenerate')),
]));

test('answers that were stopped or cut are marked 已停止 when the session is reopened', async () => {
  const { page, context } = await studyPage();
  await env.fake.reset();
  await env.fake.script([
    { pieces: ['完整的回答。'] },
    { pieces: ['前半段', '后半段'], cut_after: 1 },
    { pieces: Array.from({ length: 30 }, (_, i) => `第${i}段。`), delay_ms: 200 },
  ]);
  await ask(page, '第一个问题', 1);
  await ask(page, '第二个问题', 2);
  await page.fill('#study-input', '第三个问题');
  await page.click('button.send');
  await page.waitForFunction(() => document.querySelector('.msg.tutor.streaming')?.textContent.includes('第1段'));
  await page.click('button.stop');
  await settled(page, 3);
  const sid = await sessionId(page);
  // The stopped answer is stored once the server has seen the learner go.
  await page.waitForFunction(async (s) => (await (await fetch(`/api/sessions/${s}/stopped`)).json()).messages.length === 2, sid);

  await page.reload();
  await page.waitForSelector('.msg.tutor .stopped-mark');
  assert.deepEqual(await marks(page), [
    ['user', '', false], ['tutor', '', false],
    ['user', '', false], ['tutor', '已停止', false],
    ['user', '', false], ['tutor', '已停止', true],
  ]);
  const titles = await page.locator('.stopped-mark').evaluateAll((ms) => ms.map((m) => m.title));
  assert.match(titles[0], /中断/);
  assert.match(titles[1], /停止/);
  await screenshot(page, 'study-stopped');

  await openCourse(page, env.server, cid, 'history', `?session=${sid}`);
  await page.waitForSelector('.transcript .stopped-mark');
  assert.deepEqual(await page.locator('.transcript .msg').evaluateAll((ms) =>
    ms.map((m) => m.querySelector('.stopped-mark')?.textContent || '')), ['', '', '', '已停止', '', '已停止']);
  assert.equal(await page.locator('.transcript button.regenerate').count(), 0);
  await screenshot(page, 'history-stopped');
  assert.deepEqual(page.errors, []);
  await context.close();
});

test('重新回答 replaces the last answer without sending the question again', async () => {
  const { page, sent, context } = await studyPage();
  await env.fake.reset();
  await env.fake.script([{ pieces: ['第一答。'] }, { pieces: ['旧的第二答。'] }, { pieces: ['新的', '第二答。'], delay_ms: 400 }]);
  await ask(page, '问题一', 1);
  await ask(page, '问题二', 2);
  assert.deepEqual((await marks(page)).map((m) => m[2]), [false, false, false, true]);

  await page.click('.msg.tutor button.regenerate');
  await page.waitForFunction(() => document.querySelector('.msg.tutor.streaming'));
  assert.equal(await page.locator('button.regenerate').count(), 0);  // none while it runs
  await settled(page, 2);
  const texts = await page.locator('.msg .content').allTextContents();
  assert.deepEqual(texts.map((x) => x.trim()), ['问题一', '第一答。', '问题二', '新的第二答。']);
  assert.deepEqual((await marks(page)).map((m) => m[2]), [false, false, false, true]);

  const sid = await sessionId(page);
  const paths = sent.map((r) => r.path).filter((p) => p.endsWith('/chat') || p.endsWith('/regenerate'));
  assert.deepEqual(paths, [`/api/courses/${cid}/chat`, `/api/courses/${cid}/chat`, `/api/sessions/${sid}/regenerate`]);
  assert.deepEqual(sent.find((r) => r.path.endsWith('/regenerate')).body, { lang: 'zh' });
  const stored = (await env.server.get(`/api/sessions/${sid}`)).messages.map((m) => m.content);
  assert.deepEqual(stored, ['问题一', '第一答。', '问题二', '新的第二答。']);
  await screenshot(page, 'study-regenerated');
  assert.deepEqual(page.errors, []);
  await context.close();
});

test('a cut stream offers 重新回答; a failed new answer leaves the old one', async () => {
  const { page, context } = await studyPage();
  await env.fake.reset();
  await env.fake.script([
    { pieces: ['断掉之前', '没到'], cut_after: 1 },
    { status: 503, body: 'overloaded', content_type: 'text/plain' },
    { pieces: ['完整的新回答。'] },
  ]);
  await ask(page, '讲一讲', 1);
  const block = page.locator('.msg.tutor .error-explained');
  assert.equal(await block.getAttribute('data-kind'), 'cut');
  assert.deepEqual(await block.locator('button').evaluateAll((b) => b.map((x) => x.dataset.action)), ['regenerate']);
  assert.equal(await page.locator('button.regenerate').count(), 0);  // the explanation's button is the one
  await screenshot(page, 'study-cut');

  // The service refuses the new answer: the cut one stays, shown and stored.
  await block.locator('button[data-action=regenerate]').click();
  await settled(page, 2);
  assert.ok((await page.locator('.msg.tutor').first().textContent()).includes('断掉之前'));
  assert.equal(await page.locator('.msg.tutor').last().locator('.error-explained').getAttribute('data-kind'), 'serviceDown');
  const sid = await sessionId(page);
  assert.deepEqual((await env.server.get(`/api/sessions/${sid}`)).messages.map((m) => m.content), ['讲一讲', '断掉之前']);

  // 重新回答 on the failed bubble: the new answer replaces both.
  await page.click('.msg.tutor button.regenerate');
  await page.waitForFunction(() => document.querySelector('.msg.tutor:not(.streaming) .content')?.textContent.includes('完整的新回答'));
  await settled(page, 1);
  assert.equal(await page.locator('.error-explained').count(), 0);
  assert.deepEqual((await env.server.get(`/api/sessions/${sid}`)).messages.map((m) => m.content), ['讲一讲', '完整的新回答。']);
  assert.deepEqual((await env.server.get(`/api/sessions/${sid}/stopped`)).messages, []);
  assert.deepEqual(page.errors.filter((e) => !e.includes('Failed to load resource')), []);
  await context.close();
});
