// Failures in plain words with a next step: the mapping from the server's messages,
// and the study, settings and upload views showing it with the original under 详情.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { setup, newPage, openCourse, freePort, screenshot } from './lib/harness.mjs';

let env;
before(async () => { env = await setup(); });
after(() => env && env.done());

// Both window sizes the views are looked at in, with `focus` in view.
async function shots(page, name, focus) {
  for (const [w, hgt] of [[1280, 820], [960, 640]]) {
    await page.setViewportSize({ width: w, height: hgt });
    if (focus) await focus.scrollIntoViewIfNeeded();
    await screenshot(page, `${name}-${w}`);
  }
  await page.setViewportSize({ width: 1280, height: 820 });
}

test('the server\'s codes map to a kind, words and next steps', async () => {
  const page = await newPage(await env.browser.newContext());
  await page.goto(`${env.server.origin}/static/css/app.css`); // any page of the origin, no app
  const CASES = [
    // [status, code, service status, message, where, kind, action kinds, text contains]
    [502, 'upstream_status', 401, '上游错误 401: {"error": {"message": "Incorrect API key provided."}}', 'study', 'key', ['settings'], 'API Key'],
    [502, 'upstream_status', 403, '上游错误 403: forbidden', 'settings', 'key', [], ''],
    [502, 'upstream_status', 429, '上游错误 429: {"error": "rate limited"}', 'study', 'rate', ['retry'], ''],
    [502, 'upstream_unreachable', null, '连接上游失败: Failed to connect to 127.0.0.1 port 18998 after 0 ms: Couldn\'t connect to server', 'study', 'unreachable', ['settings', 'retry'], '127.0.0.1:18998'],
    [502, 'upstream_unreachable', null, '连接上游失败: Could not resolve host: llm.invalid', 'study', 'unreachable', ['settings', 'retry'], 'llm.invalid'],
    [502, 'upstream_timeout', null, '连接上游失败: Operation timed out after 240000 milliseconds with 0 bytes received', 'practice', 'timeout', ['retry', 'settings'], ''],
    [502, 'upstream_cut', null, 'transfer closed with outstanding read data remaining', 'practice', 'cut', ['regenerate', 'retry'], ''],
    [502, 'upstream_status', 404, '上游错误 404: <html>Not Found</html>', 'study', 'notFound', ['settings'], '/v1'],
    [502, 'upstream_status', 503, '上游错误 503: Service Unavailable', 'practice', 'serviceDown', ['retry'], ''],
    [502, 'upstream_status', 400, '上游错误 400: bad request', 'practice', 'other', [], '上游错误 400'],
    [502, 'model_reply_unreadable', null, '模型未返回 JSON：好的', 'practice', 'garbled', ['retry', 'settings'], ''],
    [502, 'base_url_invalid', null, 'URL 缺少协议（应以 http:// 或 https:// 开头）：localhost:8000/v1', 'study', 'badUrl', ['settings'], 'http://'],
    [400, 'model_not_configured', null, '课程未配置大模型（请在设置中填写 API Key/Base/模型）', 'study', 'unconfigured', ['settings'], ''],
    [400, 'pdf_unreadable', null, '无法打开 PDF 文件：no objects found', 'upload', 'pdf', [], 'TXT'],
    [400, 'file_too_large', null, '文件过大（>60MB），请拆分后上传', 'upload', 'tooBig', [], '60'],
    [400, 'unsupported_type', null, '不支持的资源类型：.docx', 'upload', 'badType', [], 'PDF'],
    [400, 'upload_disk_full', null, '磁盘空间不足：无法保存教材原文件', 'upload', 'disk', ['retry'], ''],
    [500, 'disk_full', null, '磁盘空间不足：无法删除教材，请清理磁盘后重试', 'upload', 'disk', ['retry'], ''],
    [200, 'no_text', null, '未能从文件中切分出可检索的教材片段', 'upload', 'noText', [], 'OCR'],
    [0, null, null, 'Failed to fetch', 'study', 'offline', ['retry'], ''],
    [404, 'course_not_found', null, '课程不存在', 'study', 'other', [], '课程不存在'],
    // Without a code the words alone explain nothing.
    [502, null, null, '上游错误 401: bad key', 'study', 'other', [], '上游错误 401'],
    [400, null, null, '无法打开 PDF 文件：no objects found', 'upload', 'other', [], 'PDF'],
  ];
  const got = await page.evaluate(async (cases) => {
    const { explainError } = await import('/static/js/errors_explained.js');
    return cases.map(([status, code, upstreamStatus, message, where]) => explainError({ status, code, upstreamStatus, message, where }));
  }, CASES);
  CASES.forEach(([, , , message, , kind, actions, contains], i) => {
    const e = got[i];
    assert.equal(e.kind, kind, message);
    assert.deepEqual(e.actions.map((a) => a.kind), actions, message);
    assert.ok(e.title && e.actions.every((a) => a.label), message);
    assert.ok(e.text.includes(contains), `${message}: ${e.text}`);
    // What the server said is kept whole, except where it is already shown as the text.
    assert.equal(e.raw, kind === 'other' ? '' : message);
  });
  // An error event inside a stream has no code: a cut, unless it is not the relay's.
  const streamed = await page.evaluate(async () => {
    const { streamFailure, explainError } = await import('/static/js/errors_explained.js');
    return ['上游在流式输出过程中中断：transfer closed with outstanding read data remaining', 'something else']
      .map((text) => explainError({ ...streamFailure(text), where: 'study' }).kind);
  });
  assert.deepEqual(streamed, ['cut', 'other']);
  await page.context().close();
});

// The page reads the code from the answer's headers, so reworded messages, in any
// language, are explained just the same.
test('each view explains by the headers, whatever the message says', async () => {
  const cid = await env.course('换了说法');
  const page = await newPage(await env.browser.newContext());
  const answer = (status, code, upstream) => ({
    status,
    contentType: 'application/json; charset=utf-8',
    headers: { 'X-Tessaro-Error': code, ...(upstream ? { 'X-Tessaro-Upstream-Status': String(upstream) } : {}) },
    body: JSON.stringify({ error: `reworded: nothing the page knows (${code})` }),
  });
  const STUDY = [
    [answer(502, 'upstream_status', 401), 'key'],
    [answer(502, 'upstream_status', 429), 'rate'],
    [answer(400, 'model_not_configured'), 'unconfigured'],
    [answer(502, 'upstream_unreachable'), 'unreachable'],
  ];
  await openCourse(page, env.server, cid, 'study');
  for (const [reply, kind] of STUDY) {
    await page.route('**/api/courses/*/chat', (route) => route.fulfill(reply));
    await page.fill('#study-input', '你好');
    await page.click('button.send');
    const block = page.locator('.msg.tutor .error-explained').last();
    await block.waitFor();
    assert.equal(await block.getAttribute('data-kind'), kind, reply.headers['X-Tessaro-Error']);
    assert.match(await block.locator('details pre').textContent(), /^reworded: /);
    await page.unroute('**/api/courses/*/chat');
    await openCourse(page, env.server, cid, 'study');
  }
  // The upload goes by XMLHttpRequest, whose headers are read the same way.
  await openCourse(page, env.server, cid, 'resources');
  for (const [reply, kind] of [[answer(400, 'upload_disk_full'), 'disk'], [answer(400, 'pdf_unreadable'), 'pdf']]) {
    await page.route('**/api/courses/*/resources*', (route) => (route.request().method() === 'POST' ? route.fulfill(reply) : route.continue()));
    const name = `${kind}.pdf`;
    await page.setInputFiles('#upload-input', [{ name, mimeType: 'application/pdf', buffer: Buffer.from('%PDF-1.4') }]);
    const block = page.locator('li.upload.failed', { hasText: name }).locator('.error-explained');
    await block.waitFor();
    assert.equal(await block.getAttribute('data-kind'), kind, reply.headers['X-Tessaro-Error']);
    await page.unroute('**/api/courses/*/resources*');
    await openCourse(page, env.server, cid, 'resources');
  }
  await page.context().close();
});

test('a course without a model: the study view says to set one up, from the server\'s code', async () => {
  const cid = await env.course('没有模型', { baseUrl: '', apiKey: '', model: '' });
  const page = await newPage(await env.browser.newContext());
  await openCourse(page, env.server, cid, 'study');
  const refused = page.waitForResponse((r) => r.url().endsWith('/chat') && r.status() === 400);
  await page.fill('#study-input', '你好');
  await page.click('button.send');
  assert.equal((await refused).headers()['x-tessaro-error'], 'model_not_configured');
  const block = page.locator('.msg.tutor .error-explained');
  await block.waitFor();
  assert.equal(await block.getAttribute('data-kind'), 'unconfigured');
  assert.deepEqual(await block.locator('button').evaluateAll((b) => b.map((x) => x.dataset.action)), ['settings']);
  assert.deepEqual(page.errors.filter((e) => !e.includes('Failed to load resource')), []);
  await page.context().close();
});

test('a rejected key in the study view: plain words, the raw reply folded, a button to the settings', async () => {
  const cid = await env.course('密钥被拒');
  const page = await newPage(await env.browser.newContext());
  await openCourse(page, env.server, cid, 'study');
  await env.fake.script({ status: 401, body: '{"error":{"message":"Incorrect API key provided.","type":"invalid_request_error"}}', content_type: 'application/json' });
  await page.fill('#study-input', '你好');
  await page.click('button.send');
  const block = page.locator('.msg.tutor .error-explained');
  await block.waitFor();
  assert.equal(await block.getAttribute('data-kind'), 'key');
  assert.equal(await block.locator('.err-title').textContent(), 'API Key 被拒绝');
  const raw = block.locator('details.err-raw');
  assert.equal(await raw.getAttribute('open'), null);
  assert.match(await raw.locator('pre').textContent(), /^上游错误 401: .*Incorrect API key provided/);
  assert.ok(!(await block.locator('.err-text').textContent()).includes('Incorrect'));
  // A refused key is neither retried nor answered again as it is: only the settings help.
  assert.deepEqual(await block.locator('button').evaluateAll((b) => b.map((x) => x.dataset.action)), ['settings']);
  await raw.locator('summary').click();
  await shots(page, 'error-study-key', block);
  await block.locator('button[data-action=settings]').click();
  await page.waitForSelector('nav.tabs a[data-tab="settings"][aria-current="page"]');
  await page.waitForSelector('.settings-form');
  assert.deepEqual(page.errors.filter((e) => !e.includes('Failed to load resource')), []);
  await page.context().close();
});

test('an unreachable service: the study view and the connection test name the address', async () => {
  const port = await freePort();
  const address = `http://127.0.0.1:${port}/v1`;
  const cid = await env.course('服务不在', { baseUrl: address });
  const page = await newPage(await env.browser.newContext());
  await openCourse(page, env.server, cid, 'study');
  await page.fill('#study-input', '你好');
  await page.click('button.send');
  const block = page.locator('.msg.tutor .error-explained');
  await block.waitFor();
  assert.equal(await block.getAttribute('data-kind'), 'unreachable');
  assert.ok((await block.locator('.err-text').textContent()).includes(address));
  assert.match(await block.locator('details pre').textContent(), /^连接上游失败: /);
  await shots(page, 'error-study-unreachable', block);

  // In the settings the test runs with the stored key; its failure offers a retry and,
  // the settings being open already, no way to them.
  await openCourse(page, env.server, cid, 'settings');
  await page.click('text=测试连接');
  const test = page.locator('.test-result .error-explained');
  await test.waitFor();
  assert.equal(await test.getAttribute('data-kind'), 'unreachable');
  assert.ok((await test.textContent()).includes(address));
  assert.deepEqual(await test.locator('button').evaluateAll((b) => b.map((x) => x.dataset.action)), ['retry']);
  // The form's address is tried in place of the stored one: pointing it at the service mends it.
  await page.fill('input[name=baseUrl]', env.fake.baseUrl);
  await test.locator('button[data-action=retry]').click();
  await page.waitForSelector('.test-result .status.ok');
  await page.fill('input[name=baseUrl]', address);
  await page.click('text=测试连接');
  await page.waitForSelector('.test-result .error-explained');
  await shots(page, 'error-settings-unreachable', test);
  assert.deepEqual(page.errors.filter((e) => !e.includes('Failed to load resource')), []);
  await page.context().close();
});

test('an unreadable PDF upload says what to try, the reader\'s words under 详情', async () => {
  const cid = await env.course('坏 PDF');
  const page = await newPage(await env.browser.newContext());
  await openCourse(page, env.server, cid, 'resources');
  await page.setInputFiles('#upload-input', [{ name: '损坏.pdf', mimeType: 'application/pdf', buffer: Buffer.from('%PDF-1.4 not really') }]);
  const block = page.locator('li.upload.failed .error-explained');
  await block.waitFor();
  assert.equal(await block.getAttribute('data-kind'), 'pdf');
  assert.match(await block.locator('details pre').textContent(), /PDF/);
  await shots(page, 'error-upload-pdf', block);
  assert.deepEqual(page.errors.filter((e) => !e.includes('Failed to load resource')), []);
  await page.context().close();
});

test('study: a limited service says to wait, and 重试 answers the stored question again', async () => {
  const cid = await env.course('对话太频繁');
  const page = await newPage(await env.browser.newContext());
  await openCourse(page, env.server, cid, 'study');
  await env.fake.script({ status: 429, body: '{"error":{"message":"Rate limit reached"}}', content_type: 'application/json' });
  await page.fill('#study-input', '什么是涌现？');
  await page.click('button.send');
  const block = page.locator('.msg.tutor .error-explained');
  await block.waitFor();
  assert.equal(await block.getAttribute('data-kind'), 'rate');
  await env.fake.script({ pieces: ['涌现是整体才有的性质。'] });
  const again = page.waitForRequest((r) => r.method() === 'POST' && r.url().endsWith('/regenerate'));
  await block.locator('button[data-action=retry]').click();
  await again;
  await page.locator('.msg.tutor .content', { hasText: '涌现是整体才有的性质。' }).waitFor();
  assert.equal(await page.locator('.msg.tutor').count(), 1);  // the failed answer's bubble made way
  const sid = await page.locator('.session-id').getAttribute('title');
  const detail = await env.server.get(`/api/sessions/${sid}`);
  assert.deepEqual(detail.messages.map((m) => [m.role, m.content]), [['user', '什么是涌现？'], ['tutor', '涌现是整体才有的性质。']]);
  assert.deepEqual(page.errors.filter((e) => !e.includes('Failed to load resource')), []);
  await page.context().close();
});

test('practice: a limited service says to wait, and 重试 asks again', async () => {
  const cid = await env.course('请求太频繁');
  const page = await newPage(await env.browser.newContext());
  await openCourse(page, env.server, cid, 'practice');
  await env.fake.script({ status: 429, body: '{"error":{"message":"Rate limit reached"}}', content_type: 'application/json', headers: { 'Retry-After': '20' } });
  await page.click('button.gen');
  const block = page.locator('.practice-failure .error-explained');
  await block.waitFor();
  assert.equal(await block.getAttribute('data-kind'), 'rate');
  await shots(page, 'error-practice-rate', block);
  await block.locator('button[data-action=retry]').click();
  await page.waitForSelector('.question-card #practice-answer');
  assert.equal(await page.locator('.practice-failure .error-explained').count(), 0);
  assert.deepEqual(page.errors.filter((e) => !e.includes('Failed to load resource')), []);
  await page.context().close();
});
