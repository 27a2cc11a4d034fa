// The tutor chat in the browser: streamed lessons, citations, stopping, upstream
// failures, lecture phases, the composer's keys, new sessions and continuing a
// session from the history.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { setup, newPage, openCourse, recordApi, screenshot } from './lib/harness.mjs';

let env;
let cid;
before(async () => {
  env = await setup();
  cid = await env.course('系统工程导论');
  await env.upload(cid, '第1章 系统思维.md', '# 系统思维\n\n系统是相互作用的元素组成的整体。'.repeat(20));
});
after(() => env && env.done());

async function studyPage() {
  const context = await env.browser.newContext();
  const page = await newPage(context);
  const sent = recordApi(page);
  await openCourse(page, env.server, cid, 'study');
  return { page, sent, context };
}

const lastTutor = (page) => page.locator('.msg.tutor').last();

test('a streamed lesson appears piece by piece; its citations of pages no source has end as text', async () => {
  const { page, sent, context } = await studyPage();
  await env.fake.script({
    pieces: ['## 系统的定义\n\n', '系统是相互作用的元素的整体（p.12）。', '\n\n- 边界\n- 环境', '\n\n公式 $R = e^{-\\lambda t}$，见第 45 页。'],
    delay_ms: 250,
  });
  await page.fill('#study-input', '什么是系统？');
  await page.keyboard.press('Enter');

  // Midway: the first pieces are shown while the last one has not arrived.
  await page.waitForFunction(() => {
    const m = [...document.querySelectorAll('.msg.tutor')].pop();
    return m && m.classList.contains('streaming') && m.textContent.includes('系统的定义');
  });
  const midway = await lastTutor(page).textContent();
  assert.ok(!midway.includes('第 45 页'), `the whole answer was there at once: ${midway}`);
  // While it streams, a citation is marked as one.
  await page.waitForFunction(() => document.querySelector('.msg.tutor.streaming .cite'));
  assert.deepEqual(await lastTutor(page).locator('.cite').allTextContents(), ['p.12']);
  await page.waitForSelector('.msg.tutor:not(.streaming)[data-cites]');

  // The turn's only source is a Markdown book, which has no pages.
  const bubble = lastTutor(page);
  assert.equal(await bubble.locator('h2').textContent(), '系统的定义');
  assert.equal(await bubble.locator('.cite').count(), 0);
  assert.match(await bubble.textContent(), /（p\.12）。[\s\S]*见第 45 页。/);
  assert.equal(await bubble.locator('.katex').count(), 1);
  assert.equal(await bubble.locator('li').count(), 2);
  await screenshot(page, 'study');

  const chat = sent.find((r) => r.path === `/api/courses/${cid}/chat`);
  assert.equal(chat.body.message, '什么是系统？');
  assert.equal(chat.body.lang, 'zh');
  assert.equal(chat.body.teaching_mode, 'lecture');
  assert.equal(chat.body.phase, 'explain');
  assert.equal(chat.body.session_id, '');
  assert.match(await page.locator('.session-id').textContent(), /[0-9a-f]{8}/);
  assert.deepEqual(page.errors, []);
  await context.close();
});

test('stop closes the stream; the part that arrived stays shown and stored', async () => {
  const { page, context } = await studyPage();
  const pieces = Array.from({ length: 40 }, (_, i) => `第${i}段。`);
  await env.fake.reset();
  await env.fake.script({ pieces, delay_ms: 200 });
  await page.fill('#study-input', '讲长一点');
  await page.click('button.send');
  await page.waitForFunction(() => document.querySelector('.msg.tutor.streaming')?.textContent.includes('第1段'));
  await page.click('button.stop');
  await page.waitForSelector('.msg.tutor:not(.streaming) .stream-note');
  assert.ok(await page.locator('button.stop').isHidden());
  assert.ok(await page.locator('button.send').isEnabled());
  const shown = await lastTutor(page).locator('.content').textContent();
  assert.ok(shown.includes('第0段') && !shown.includes('第39段'), shown);

  // The server notices the closed stream, stops reading upstream and keeps the text so far.
  const sid = await page.locator('.session-id').getAttribute('title');
  let stored = null;
  for (let i = 0; i < 100 && !stored; i++) {
    const d = await env.server.get(`/api/sessions/${sid}`);
    stored = d.messages.find((m) => m.role === 'tutor');
    if (!stored) await new Promise((r) => setTimeout(r, 100));
  }
  assert.ok(stored && stored.content.startsWith('第0段') && !stored.content.includes('第39段'), JSON.stringify(stored));
  const [upstream] = await env.fake.requests();
  assert.equal(upstream.peer_closed, true);
  assert.deepEqual(page.errors, []);
  await context.close();
});

// Failures of the model service are shown in the conversation; the page keeps working.
const FAILURES = [
  { name: 'refused key', reply: { status: 401, body: '{"error":{"message":"Incorrect API key provided."}}' }, expect: /401/ },
  { name: 'broken off mid-stream', reply: { pieces: ['前半段回答', '后半段'], cut_after: 1 }, expect: /上游在流式输出过程中中断/, partial: '前半段回答' },
];
for (const f of FAILURES) {
  test(`upstream failure is shown inline: ${f.name}`, async () => {
    const { page, context } = await studyPage();
    await env.fake.script(f.reply);
    await page.fill('#study-input', '你好');
    await page.click('button.send');
    const err = lastTutor(page).locator('.inline-error');
    await err.waitFor();
    assert.match(await err.textContent(), f.expect);
    if (f.partial) assert.ok((await lastTutor(page).textContent()).includes(f.partial));
    // The session id still arrives (502 answers carry it too), so the next turn continues it.
    assert.match(await page.locator('.session-id').getAttribute('title'), /^[0-9a-f]{32}$/);
    await page.fill('#study-input', '再试一次');
    await page.click('button.send');
    await page.waitForFunction(() => document.querySelectorAll('.msg.tutor:not(.streaming)').length === 2);
    assert.equal(await lastTutor(page).locator('.inline-error').count(), 0);
    // A refused request shows up as a failed resource load, which is the browser's own report.
    assert.deepEqual(page.errors.filter((e) => !e.includes('Failed to load resource')), []);
    await context.close();
  });
}

test('lecture phases: choosing a step starts that phase with the mode and chapter chosen', async () => {
  const { page, sent, context } = await studyPage();
  await page.selectOption('#study-chapter', '第1章 系统思维.md');
  await page.click('.stepper button[data-phase="classwork"]');
  await page.waitForSelector('.msg.tutor:not(.streaming)');
  assert.equal(await page.locator('.stepper button[aria-current="step"]').getAttribute('data-phase'), 'classwork');
  await page.selectOption('#study-mode', 'qa');
  assert.ok(await page.locator('.stepper').isHidden());
  await page.fill('#study-input', '还有问题');
  await page.click('button.send');
  await page.waitForFunction(() => document.querySelectorAll('.msg.tutor:not(.streaming)').length === 2);
  const turns = sent.filter((r) => r.path === `/api/courses/${cid}/chat`).map((r) => r.body);
  assert.deepEqual(turns.map((b) => [b.message, b.phase, b.teaching_mode, b.chapter]), [
    ['', 'classwork', 'lecture', '第1章 系统思维.md'],
    ['还有问题', 'classwork', 'qa', '第1章 系统思维.md'],
  ]);
  assert.equal(turns[1].session_id.length, 32);
  assert.deepEqual(page.errors, []);
  await context.close();
});

test('a session continues from the history with its transcript and id', async () => {
  const { page, sent, context } = await studyPage();
  await page.fill('#study-input', '第一问');
  await page.click('button.send');
  await page.waitForSelector('.msg.tutor:not(.streaming)');
  const sid = await page.locator('.session-id').getAttribute('title');

  await openCourse(page, env.server, cid, 'history');
  await page.click(`.session-item[data-session-id="${sid}"]`);
  await page.waitForSelector('.transcript .msg.user');
  await page.click('.transcript a.button');
  await page.waitForSelector('#study-input');
  await page.waitForSelector('.chat-log .msg.user');
  assert.equal(await page.locator('.chat-log .msg.user .content').first().textContent(), '第一问');
  await env.fake.reset();
  await page.fill('#study-input', '第二问');
  await page.click('button.send');
  await page.waitForFunction(() => document.querySelectorAll('.msg.tutor:not(.streaming)').length === 2);
  const last = sent.filter((r) => r.path === `/api/courses/${cid}/chat`).pop();
  assert.equal(last.body.session_id, sid);
  // The model got the whole conversation: system, first question, first answer, second question.
  const [upstream] = await env.fake.requests();
  const roles = JSON.parse(upstream.body).messages.map((m) => m.role);
  assert.deepEqual(roles, ['system', 'user', 'assistant', 'user']);
  assert.deepEqual(page.errors, []);
  await context.close();
});

test('the composer: Enter sends, Shift+Enter breaks the line, a blank box sends nothing, Start asks for the lesson', async () => {
  const { page, sent, context } = await studyPage();
  const messages = () => sent.filter((r) => r.path === `/api/courses/${cid}/chat`).map((r) => r.body.message);
  await page.fill('#study-input', '  \n ');
  await page.keyboard.press('Enter');
  await page.fill('#study-input', ' 第一行');
  await page.keyboard.press('Shift+Enter');
  await page.keyboard.type('第二行 ');
  assert.equal(await page.inputValue('#study-input'), ' 第一行\n第二行 ');
  assert.deepEqual(messages(), []);
  assert.equal(await page.locator('.msg').count(), 0);

  await page.keyboard.press('Enter');
  await page.waitForSelector('.msg.tutor:not(.streaming)');
  assert.equal(await page.inputValue('#study-input'), '');
  assert.equal(await page.locator('.msg.user .content').textContent(), '第一行\n第二行');
  // The box has the focus back for the next message.
  assert.equal(await page.evaluate(() => document.activeElement.id), 'study-input');

  await page.click('button.start');
  await page.waitForFunction(() => document.querySelectorAll('.msg.tutor:not(.streaming)').length === 2);
  assert.deepEqual(messages(), ['第一行\n第二行', '']);
  assert.equal(await page.locator('.msg.user').count(), 1);
  assert.deepEqual(page.errors, []);
  await context.close();
});

test('while a turn runs nothing else starts; a new session then clears the conversation and begins at the first phase', async () => {
  const { page, sent, context } = await studyPage();
  await env.fake.reset();
  await env.fake.script({ pieces: ['第一段。', '第二段。', '第三段。'], delay_ms: 300 });
  await page.click('.stepper button[data-phase="qa"]');
  await page.waitForFunction(() => document.querySelector('.msg.tutor.streaming')?.textContent.includes('第一段'));
  for (const sel of ['button.send', 'button.start', '#study-chapter', '#study-mode', '.stepper button[data-phase="explain"]']) {
    assert.ok(await page.locator(sel).isDisabled(), `${sel} is enabled during a turn`);
  }
  // A message sent meanwhile stays in the box, and a new session waits for the turn.
  await page.fill('#study-input', '等一下');
  await page.keyboard.press('Enter');
  assert.equal(await page.inputValue('#study-input'), '等一下');
  await page.click('.session-box button');
  await page.waitForSelector('.msg.tutor:not(.streaming)');
  assert.equal(await page.locator('.msg').count(), 1);
  const sid = await page.locator('.session-id').getAttribute('title');
  assert.match(sid, /^[0-9a-f]{32}$/);

  await page.click('.session-box button');
  assert.equal(await page.locator('.chat-log').innerHTML(), '');
  assert.equal(await page.locator('.session-id').getAttribute('title'), '');
  assert.match(await page.locator('.session-id').textContent(), /发送后创建/);
  assert.ok(await page.locator('.session-box button').isHidden());
  assert.equal(await page.locator('.stepper button[aria-current="step"]').getAttribute('data-phase'), 'explain');
  await page.focus('#study-input');
  await page.keyboard.press('Enter'); // the message kept from before
  await page.waitForSelector('.msg.tutor:not(.streaming)');
  const turns = sent.filter((r) => r.path === `/api/courses/${cid}/chat`).map((r) => r.body);
  assert.deepEqual(turns.map((b) => [b.message, b.phase, b.session_id]), [['', 'qa', ''], ['等一下', 'explain', '']]);
  assert.notEqual(await page.locator('.session-id').getAttribute('title'), sid);
  assert.deepEqual(page.errors, []);
  await context.close();
});

test('once a session outgrows the course budget, a quiet note tells how many older messages the model no longer gets', async () => {
  const long = await env.course('长对话');
  await env.server.post(`/api/courses/${long}/history-budget`, { max_chars: 2000 });
  const context = await env.browser.newContext();
  const page = await newPage(context);
  await openCourse(page, env.server, long, 'study');
  const note = page.locator('.window-note');
  const turnDone = (n) => page.waitForFunction((k) => document.querySelectorAll('.msg.tutor:not(.streaming)').length === k, n);
  const ask = async (q, n) => {
    await env.fake.reset();
    await env.fake.script({ pieces: ['长'.repeat(1500)] });
    await page.fill('#study-input', q);
    await page.click('button.send');
    await turnDone(n);
  };
  const noteSays = (k) => page.waitForFunction((text) => {
    const el = document.querySelector('.window-note');
    return el && !el.hidden && el.textContent === text;
  }, `较早的 ${k} 条消息不再发送给模型，以控制长度；完整记录仍保留。`);

  // Two exchanges fit the budget; the second one's answer makes the next turn leave the
  // first two messages out, and the note says so.
  await ask('第一问', 1);
  await page.waitForFunction(() => !document.querySelector('.msg.tutor.streaming'));
  assert.ok(await note.isHidden());
  await ask('第二问', 2);
  await noteSays(2);
  await ask('第三问', 3);
  const [upstream] = await env.fake.requests();
  const sentTurns = JSON.parse(upstream.body).messages.slice(1).map((m) => `${m.role}:${m.content.slice(0, 3)}`);
  assert.deepEqual(sentTurns, ['user:第一问', 'assistant:长长长', 'user:第三问']);
  await noteSays(4);
  await screenshot(page, 'study-window-note');

  // Coming back to the session: the whole transcript, and the note again.
  const sid = await page.locator('.session-id').getAttribute('title');
  await openCourse(page, env.server, long, 'study', `?session=${sid}`);
  await page.waitForSelector('.chat-log .msg');
  assert.equal(await page.locator('.chat-log .msg').count(), 6);
  await noteSays(4);
  await page.click('.session-box button');
  assert.ok(await note.isHidden());
  assert.deepEqual(page.errors, []);
  await context.close();
});

const boxOf = (page, sel) => page.locator(sel).boundingBox();
const overlaps = (a, b) => a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;

test('the waiting answer stays in view under a tall question; notifications leave the composer free', async () => {
  for (const [width, height] of [[1280, 820], [960, 640]]) {
    const context = await env.browser.newContext();
    const page = await newPage(context, { width, height });
    await openCourse(page, env.server, cid, 'study');
    await env.fake.reset();
    await env.fake.script({ pieces: ['好的。'], head_delay_ms: 2500 });
    await page.fill('#study-input', Array.from({ length: 40 }, (_, i) => `第${i}行`).join('\n'));
    await page.click('button.send');
    await page.waitForSelector('.msg.tutor.streaming');
    const log = await boxOf(page, '.chat-log');
    const waiting = await boxOf(page, '.msg.tutor.streaming');
    assert.ok(waiting.y >= log.y && waiting.y + waiting.height <= log.y + log.height + 1,
      `${width}x${height}: the waiting bubble ${JSON.stringify(waiting)} is outside the log ${JSON.stringify(log)}`);
    await page.evaluate(() => import('/static/js/ui.js').then((ui) => {
      ui.toast('已开始下载：一个名字相当长的文件.pdf', 'info');
      ui.toast('设置已保存。', 'ok');
    }));
    await page.waitForSelector('.msg.tutor:not(.streaming)');
    for (const sel of ['button.send', 'button.start', '#study-input', '.session-box']) {
      const target = await boxOf(page, sel);
      for (const item of await page.locator('.toast').all()) {
        assert.ok(!overlaps(await item.boundingBox(), target), `${width}x${height}: a notification covers ${sel}`);
      }
    }
    await screenshot(page, `study-toast-${width}`);
    assert.deepEqual(page.errors, []);
    await context.close();
  }
});

test('the address names the session, so a reload in the middle of an answer comes back to it', async () => {
  const context = await env.browser.newContext();
  const page = await newPage(context);
  await openCourse(page, env.server, cid, 'study', '?from=home');
  await env.fake.reset();
  await env.fake.script({ pieces: Array.from({ length: 30 }, (_, i) => `第${i}段。`), delay_ms: 200 });
  await page.fill('#study-input', '重新载入前的问题');
  await page.click('button.send');
  await page.waitForFunction(() => document.querySelector('.msg.tutor.streaming')?.textContent.includes('第1段'));
  const sid = await page.locator('.session-id').getAttribute('title');
  const hash = await page.evaluate(() => location.hash);
  assert.equal(new URLSearchParams(hash.split('?')[1]).get('session'), sid);
  assert.ok(hash.startsWith(`#/course/${cid}/study?`) && hash.includes('from=home'), hash);

  await page.reload();
  await page.waitForSelector('.chat-log .msg.user');
  assert.equal(await page.locator('.session-id').getAttribute('title'), sid);
  assert.equal(await page.locator('.chat-log .msg.user .content').textContent(), '重新载入前的问题');
  // A new session leaves the address without one, so the next reload does not reopen it.
  await page.click('.session-box button');
  assert.equal(await page.evaluate(() => location.hash), `#/course/${cid}/study?from=home`);
  assert.deepEqual(page.errors, []);
  await context.close();
});

test('a phase change is marked in the log; Start is offered only where an opening turn begins something', async () => {
  const { page, context } = await studyPage();
  const start = page.locator('button.start');
  const turns = async (n) => page.waitForFunction((k) => document.querySelectorAll('.msg.tutor:not(.streaming)').length === k, n);
  const steps = [
    ['mode', 'lecture', true],
    ['mode', 'qa', false],
    ['mode', 'socratic', false],
    ['mode', 'lecture', true],
    ['phase', 'classwork', false],
    ['mode', 'socratic', false],
    ['mode', 'lecture', false],
    ['phase', 'qa', false],
    ['phase', 'explain', true],
  ];
  let answered = 0;
  for (const [kind, value, shown] of steps) {
    if (kind === 'mode') {
      await page.selectOption('#study-mode', value);
    } else {
      await page.click(`.stepper button[data-phase="${value}"]`);
      await turns(++answered);
    }
    assert.equal(await start.isVisible(), shown, `Start after ${kind} ${value}`);
  }
  assert.deepEqual(await page.locator('.chat-log .phase-divider').allTextContents(),
    ['进入 2. 课堂练习', '进入 3. 答疑', '进入 1. 讲解']);
  // Each mark stands before the answer of its phase.
  const order = await page.locator('.chat-log > *').evaluateAll((els) => els.map((e) => (e.classList.contains('phase-divider') ? 'line' : 'msg')));
  assert.deepEqual(order, ['line', 'msg', 'line', 'msg', 'line', 'msg']);
  await screenshot(page, 'study-phases');
  assert.deepEqual(page.errors, []);
  await context.close();
});

test('copy buttons give an answer its Markdown and a code block its code, with or without the clipboard API', async () => {
  const context = await env.browser.newContext({ permissions: ['clipboard-read', 'clipboard-write'] });
  const page = await newPage(context);
  await openCourse(page, env.server, cid, 'study');
  const answer = '这样写：\n\n```python\nfor i in range(3):\n    print(i)\n```\n\n完毕。';
  await env.fake.reset();
  await env.fake.script({ pieces: [answer.slice(0, 12), answer.slice(12)] });
  await page.fill('#study-input', '怎么写循环？');
  await page.click('button.send');
  await page.waitForSelector('.msg.tutor:not(.streaming) pre button.copy');
  assert.equal(await page.locator('.msg.user button.copy').count(), 0);
  const clipboard = () => page.evaluate(() => navigator.clipboard.readText());

  const codeBtn = page.locator('.msg.tutor pre button.copy');
  await codeBtn.click();
  assert.equal(await clipboard(), 'for i in range(3):\n    print(i)\n');
  assert.equal(await codeBtn.textContent(), '已复制');
  await page.locator('.msg.tutor .who button.copy').click();
  assert.equal(await clipboard(), answer);

  // A web view that refuses the clipboard API: the copy command stands in.
  await page.evaluate(() => navigator.clipboard.writeText('旧内容'));
  await page.evaluate(() => { navigator.clipboard.writeText = () => Promise.reject(new Error('denied')); });
  await codeBtn.click();
  assert.equal(await clipboard(), 'for i in range(3):\n    print(i)\n');
  assert.equal(await page.locator('.copy-buffer').count(), 0);

  // A stored answer, opened again, has its buttons too.
  await page.reload();
  await page.waitForSelector('.chat-log .msg.tutor pre button.copy');
  await screenshot(page, 'study-copy');
  assert.deepEqual(page.errors, []);
  await context.close();
});
