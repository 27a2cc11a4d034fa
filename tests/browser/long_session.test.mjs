// A session of 1,000 messages in the browser: the lesson and the history open on its
// newest 200 and load the older ones as the learner scrolls up, the reading position
// kept, each bubble with its own sources and stop mark.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { setup, newPage, openCourse, recordApi, screenshot } from './lib/harness.mjs';

const SID = 'long-session-1000';
const COUNT = 1000;
let env;
let cid;
before(async () => {
  env = await setup();
  cid = await env.course('长会话课程');
  await env.upload(cid, '教材.md', '系统思维。'.repeat(50));
  // Messages i = 0..999 by turns, learner first: "问题 i" and "回答 i"; reply 11 has a
  // recorded source, reply 13 was stopped.
  env.sql(`
    INSERT INTO sessions (id, course_id, mode, title, phase, chapter, created_at, updated_at, teaching_mode)
      VALUES ('${SID}', '${cid}', 'tutor', '长会话', 'qa', '', '2025-01-01 10:00:00', '2025-01-01 10:00:00', 'qa');
    WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < ${COUNT - 1})
    INSERT INTO messages (session_id, role, content, note_md, created_at)
      SELECT '${SID}', CASE i % 2 WHEN 0 THEN 'user' ELSE 'tutor' END,
             CASE i % 2 WHEN 0 THEN '问题 ' ELSE '回答 ' END || i, '', '2025-01-01 10:00:00' FROM n ORDER BY i;
    INSERT INTO message_sources (message_id, ord, chunk_id)
      SELECT m.id, 0, (SELECT MIN(id) FROM chunks WHERE course_id = '${cid}') FROM messages m
      WHERE m.session_id = '${SID}' AND m.content = '回答 11';
    INSERT INTO message_stops (message_id, reason)
      SELECT id, 'stopped' FROM messages WHERE session_id = '${SID}' AND content = '回答 13';`);
});
after(() => env && env.done());

const texts = async (log) => (await log.locator('.msg .content').allTextContents()).map((s) => s.trim());
const expected = (from, to) => Array.from({ length: to - from }, (_, k) => `${(from + k) % 2 ? '回答' : '问题'} ${from + k}`);

// Scrolls the log to its top and waits for the next older page above what was shown;
// the bubble that was at the top stays where it was on the screen.
async function scrollUpForOlder(page, log, shown) {
  const top = await log.locator('.msg').first().elementHandle();
  const before = await top.evaluate((el) => {
    el.closest('.chat-log').scrollTop = 0;
    return el.getBoundingClientRect().top;
  });
  await page.waitForFunction((n) => document.querySelectorAll('.chat-log .msg').length > n, shown);
  const after = await top.evaluate((el) => el.getBoundingClientRect().top);
  assert.ok(Math.abs(after - before) <= 2, `the reading position moved by ${after - before}px`);
}

async function readToTheBeginning(page, log, first) {
  for (let shown = first; shown < COUNT; shown = await log.locator('.msg').count()) {
    await scrollUpForOlder(page, log, shown);
  }
  assert.deepEqual(await texts(log), expected(0, COUNT));
  // Sources and stop marks went to the bubbles of their messages, whichever page brought them.
  await page.waitForFunction(() => document.querySelectorAll('.chat-log .msg.tutor[data-cites]').length === 500);
  const cites = (await log.locator('.msg.tutor[data-cites="sources"] .content').allTextContents()).map((s) => s.trim());
  assert.deepEqual(cites, ['回答 11']);
  assert.deepEqual((await log.locator('.msg.stopped .content').allTextContents()).map((s) => s.trim()), ['回答 13']);
}

test('the lesson opens on the newest 200 messages and loads older ones on scrolling up', async () => {
  const context = await env.browser.newContext();
  const page = await newPage(context);
  const sent = recordApi(page);
  await openCourse(page, env.server, cid, 'study', `?session=${SID}`);
  const log = page.locator('.chat-log');
  await page.waitForSelector('.chat-log .msg.tutor[data-cites]');
  assert.deepEqual(await texts(log), expected(COUNT - 200, COUNT));
  // At the newest message, with the regenerate button on the last answer.
  assert.ok(await log.evaluate((el) => el.scrollHeight - el.scrollTop - el.clientHeight < 2));
  assert.equal(await log.locator('.msg').last().locator('button.regenerate').count(), 1);
  // Neither the whole session nor its whole sources or stop marks were asked for.
  const reads = sent.filter((r) => r.path.startsWith(`/api/sessions/${SID}`)).map((r) => r.path.slice(`/api/sessions/${SID}`.length));
  assert.deepEqual([...new Set(reads)].sort(), ['/page', '/window']);
  await screenshot(page, 'long_session_newest_1280');

  await scrollUpForOlder(page, log, 200);
  assert.deepEqual(await texts(log), expected(COUNT - 400, COUNT));
  await screenshot(page, 'long_session_older_1280');
  await readToTheBeginning(page, log, 400);
  assert.deepEqual(page.errors, []);
  await context.close();
});

test('the history transcript of a long session opens at its newest message too', async () => {
  const context = await env.browser.newContext();
  const page = await newPage(context, { width: 960, height: 640 });
  await openCourse(page, env.server, cid, 'history', `?session=${SID}`);
  const log = page.locator('.transcript .chat-log');
  await page.waitForSelector('.transcript .msg.tutor[data-cites]');
  assert.deepEqual(await texts(log), expected(COUNT - 200, COUNT));
  assert.ok(await log.evaluate((el) => el.scrollHeight - el.scrollTop - el.clientHeight < 2));
  await screenshot(page, 'long_session_history_960');
  await readToTheBeginning(page, log, 200);
  await log.evaluate((el) => { el.scrollTop = 0; });
  await screenshot(page, 'long_session_history_top_960');
  assert.deepEqual(page.errors, []);
  await context.close();
});

test('a lesson at 960 by 640 loads the older pages the same way', async () => {
  const context = await env.browser.newContext();
  const page = await newPage(context, { width: 960, height: 640 });
  await openCourse(page, env.server, cid, 'study', `?session=${SID}`);
  const log = page.locator('.chat-log');
  await page.waitForSelector('.chat-log .msg.tutor[data-cites]');
  await screenshot(page, 'long_session_newest_960');
  await scrollUpForOlder(page, log, 200);
  await screenshot(page, 'long_session_older_960');
  assert.deepEqual(await texts(log), expected(COUNT - 400, COUNT));
  assert.deepEqual(page.errors, []);
  await context.close();
});
