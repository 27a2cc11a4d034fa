// Courses and their settings in the browser: creating, configuring (with saved model
// configurations and the connection test), deleting, and the overview.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { setup, newPage, openCourse, recordApi, screenshot } from './lib/harness.mjs';

let env;
before(async () => { env = await setup(); });
after(() => env && env.done());

test('create a course through the form, then configure its model and test the connection', async () => {
  const context = await env.browser.newContext();
  const page = await newPage(context);
  const sent = recordApi(page);
  await page.goto(`${env.server.origin}/`);
  await page.waitForSelector('.course-list .empty');
  await page.click('text=新建课程');
  // An empty name is refused in the form itself.
  await page.click('dialog button[type=submit]');
  assert.equal(await page.locator('dialog .form-error').textContent(), '课程名不能为空');
  await page.fill('#new-course-name', '  控制理论  ');
  await page.fill('#new-course-desc', '经典控制');
  await page.selectOption('dialog select[name=teaching_mode]', 'qa');
  await page.click('dialog button[type=submit]');
  await page.waitForSelector('nav.tabs a[data-tab="resources"][aria-current="page"]');
  assert.equal(await page.locator('.course-head h1').textContent(), '控制理论');
  const create = sent.find((r) => r.method === 'POST' && r.path === '/api/courses').body;
  assert.equal(create.name, '控制理论');
  assert.equal(create.teaching_mode, 'qa');
  const cid = decodeURIComponent(page.url().split('/course/')[1].split('/')[0]);

  await page.click('nav.tabs a[data-tab="settings"]');
  await page.waitForSelector('.settings-form');
  assert.equal(await page.locator('input[name=apiKey]').getAttribute('type'), 'password');
  await page.fill('input[name=baseUrl]', env.fake.baseUrl);
  await page.fill('input[name=apiKey]', 'sk-secret');
  await page.fill('input[name=model]', 'fake-model');
  await page.fill('input[name=temperature]', '0.3');
  await page.click('.settings-form button[type=submit]');
  await page.waitForSelector('.settings-form .status.ok');
  // The key field is emptied after saving and the detail never carries the key.
  assert.equal(await page.inputValue('input[name=apiKey]'), '');
  const detail = await env.server.get(`/api/courses/${cid}`);
  assert.equal(detail.course.base_url, env.fake.baseUrl);
  assert.equal(detail.course.temperature, 0.3);
  assert.equal(detail.course.teaching_mode, 'qa');
  assert.ok(!('api_key' in detail.course));

  // Saving again without typing the key keeps the stored key: the course can still teach.
  await page.fill('input[name=model]', 'fake-model-2');
  await page.click('.settings-form button[type=submit]');
  await page.waitForSelector('.settings-form .status.ok');
  const config = sent.filter((r) => r.path === `/api/courses/${cid}/config`).map((r) => r.body);
  assert.equal(config[0].apiKey, 'sk-secret');
  assert.ok(!('apiKey' in config[1]));

  // The page knows a key is stored, and the connection test uses it without retyping.
  await page.waitForSelector('.key-state.ok');
  assert.equal(await page.locator('.key-state').textContent(), '已保存 API Key');
  const bearer = async () => {
    const reqs = await env.fake.requests();
    return reqs[reqs.length - 1].headers.find(([n]) => n.toLowerCase() === 'authorization')[1];
  };
  await page.click('text=测试连接');
  await page.waitForSelector('.test-result .status.ok');
  assert.match(await page.locator('.test-result').textContent(), /连接成功/);
  const probe = sent.find((r) => r.path === `/api/courses/${cid}/test-connection`).body;
  assert.equal(probe.apiKey, '');
  assert.equal(await bearer(), 'Bearer sk-secret');
  assert.ok(!sent.some((r) => r.path === '/api/chat'));
  // A key typed into the form is tried in place of the stored one, and not saved.
  await page.fill('input[name=apiKey]', 'sk-typed');
  await page.click('text=测试连接');
  await page.waitForSelector('.test-result .status.ok');
  assert.equal(await bearer(), 'Bearer sk-typed');
  assert.equal((await env.server.get(`/api/courses/${cid}/key`)).has_key, true);
  await screenshot(page, 'settings');
  assert.deepEqual(page.errors, []);
  await context.close();
});

test('saved model configurations: save the current settings, apply to another course, delete', async () => {
  const context = await env.browser.newContext();
  const page = await newPage(context);
  const a = await env.course('配置来源');
  const b = await env.course('配置目标', { baseUrl: 'http://127.0.0.1:9/v1', apiKey: 'old-key', model: 'm0' });
  await openCourse(page, env.server, a, 'settings');
  await page.fill('input[name=apiKey]', 'cfg-key');
  await page.fill('input[name=model]', 'model-x');
  await page.click('text=保存当前设置为配置');
  await page.fill('dialog.prompt input', '本地假模型');
  await page.click('dialog.prompt button[type=submit]');
  await page.waitForSelector('.config-list .config');
  assert.match(await page.locator('.config').textContent(), /本地假模型.*model-x/);
  assert.ok(!(await page.locator('.config').textContent()).includes('cfg-key'));

  await openCourse(page, env.server, b, 'settings');
  await page.click('.config button:has-text("应用到本课程")');
  await page.waitForFunction((m) => document.querySelector('input[name=model]')?.value === m, 'model-x');
  const detail = await env.server.get(`/api/courses/${b}`);
  assert.equal(detail.course.base_url, env.fake.baseUrl);
  assert.equal(detail.course.model, 'model-x');
  // The applied key works: a practice question can be asked with it.
  const q = await env.server.post(`/api/courses/${b}/practice/gen`, {});
  assert.equal(typeof q.question, 'string');

  await page.click('.config button.danger');
  await page.click('dialog.confirm button.danger');
  await page.waitForSelector('.configs .empty');
  assert.deepEqual((await env.server.get('/api/model-configs')).configs, []);
  assert.deepEqual(page.errors, []);
  await context.close();
});

test('delete a course after confirming; the overview counts every course', async () => {
  const context = await env.browser.newContext();
  const page = await newPage(context);
  const keep = await env.course('保留的课程');
  const gone = await env.course('要删除的课程');
  await env.upload(keep, 'notes.txt', '一些教材文字。'.repeat(50));
  await page.goto(`${env.server.origin}/`);
  const card = page.locator(`.course-card[data-course-id="${gone}"]`);
  await card.waitFor();
  const keepCard = page.locator(`.course-card[data-course-id="${keep}"]`);
  assert.equal(await keepCard.locator('dd.chunks').textContent(), '1');
  assert.equal(await keepCard.locator('dd.result').textContent(), '0');
  const total = (await env.server.get('/api/courses')).courses.length;
  assert.equal(await page.locator('.dashboard .figure .value').first().textContent(), String(total));
  assert.equal(await page.locator('.dashboard canvas').count(), 1);
  await screenshot(page, 'courses');

  // Cancelling keeps the course; confirming deletes it.
  await card.locator('button.danger').click();
  await page.click('dialog.confirm button.secondary');
  assert.equal(await card.count(), 1);
  await card.locator('button.danger').click();
  assert.match(await page.locator('dialog.confirm p').textContent(), /要删除的课程/);
  await page.click('dialog.confirm button.danger');
  await page.waitForSelector(`.course-card[data-course-id="${gone}"]`, { state: 'detached' });
  const ids = (await env.server.get('/api/courses')).courses.map((c) => c.id);
  assert.ok(!ids.includes(gone) && ids.includes(keep));
  assert.deepEqual(page.errors, []);
  await context.close();
});

test('the smallest window still shows every control, and the page works by keyboard', async () => {
  const context = await env.browser.newContext();
  const page = await newPage(context, { width: 960, height: 640 });
  const cid = await env.course('小窗口课程');
  await openCourse(page, env.server, cid, 'study');
  for (const sel of ['#study-chapter', '#study-mode', '#study-input', 'button.send', 'button.start', 'nav.tabs a[data-tab="settings"]', '.lang-switch']) {
    const box = await page.locator(sel).boundingBox();
    assert.ok(box && box.x >= 0 && box.y >= 0 && box.x + box.width <= 960 && box.y + box.height <= 640, `${sel} outside the window: ${JSON.stringify(box)}`);
  }
  const overflow = await page.evaluate(() => document.documentElement.scrollWidth > window.innerWidth);
  assert.equal(overflow, false);
  await screenshot(page, 'study-960x640');

  // Tab from the page start reaches the tabs; Enter on one opens it.
  await page.keyboard.press('Tab');
  let found = false;
  for (let i = 0; i < 20 && !found; i++) {
    found = await page.evaluate(() => document.activeElement?.dataset?.tab === 'practice');
    if (!found) await page.keyboard.press('Tab');
  }
  assert.ok(found, 'the practice tab is not reachable by Tab');
  await page.keyboard.press('Enter');
  await page.waitForSelector('nav.tabs a[data-tab="practice"][aria-current="page"]');
  assert.deepEqual(page.errors, []);
  await context.close();
});

// Settings kept beside the course's record: shown in its form, posted only when changed.
const sideSettings = [
  { field: '#set-history-budget', path: 'history-budget', shown: '24000', typed: '8000', body: { max_chars: 8000 },
    stored: (r) => r.max_chars, value: 8000 },
  { field: '#set-retention', path: 'review/settings', shown: '90', typed: '85', body: { desired_retention: 0.85 },
    stored: (r) => r.desired_retention, value: 0.85 },
];

for (const s of sideSettings) {
  test(`${s.path} is a field of the course settings, saved only when changed`, async () => {
    const cid = await env.course(`设置 ${s.path}`);
    const context = await env.browser.newContext();
    const page = await newPage(context);
    const sent = recordApi(page);
    await openCourse(page, env.server, cid, 'settings');
    assert.equal(await page.inputValue(s.field), s.shown);
    const posts = () => sent.filter((r) => r.method === 'POST' && r.path === `/api/courses/${cid}/${s.path}`);
    await page.click('.settings-form button[type=submit]');
    await page.waitForSelector('.settings-form .status.ok');
    assert.equal(posts().length, 0);

    await page.fill(s.field, s.typed);
    const saved = page.waitForResponse((r) => r.request().method() === 'POST' && r.url().endsWith(`/api/courses/${cid}/${s.path}`));
    await page.click('.settings-form button[type=submit]');
    assert.equal((await saved).status(), 200);
    assert.deepEqual(posts().map((r) => r.body), [s.body]);
    assert.equal(s.stored(await env.server.get(`/api/courses/${cid}/${s.path}`)), s.value);
    await openCourse(page, env.server, cid, 'settings');
    assert.equal(await page.inputValue(s.field), s.typed);
    assert.deepEqual(page.errors, []);
    await context.close();
  });
}

test('the course list is drawn before the statistics arrive, and stays when they fail', async () => {
  const cid = await env.course('先显示的课程');
  const context = await env.browser.newContext();
  const page = await newPage(context);
  let release;
  const held = new Promise((resolve) => { release = resolve; });
  await page.route('**/api/stats', async (route) => { await held; await route.continue(); });
  await page.goto(`${env.server.origin}/`);
  const card = page.locator(`.course-card[data-course-id="${cid}"]`);
  await card.waitFor();
  assert.equal(await card.locator('dd.result').textContent(), '…');
  assert.equal(await page.locator('.dashboard [aria-busy]').textContent(), '加载中…');
  release();
  await page.waitForSelector('.dashboard canvas');
  assert.equal(await card.locator('dd.result').textContent(), '0');

  await page.unroute('**/api/stats');
  await page.route('**/api/stats', (route) => route.fulfill({ status: 500, contentType: 'application/json', body: '{"error": "x"}' }));
  await page.reload();
  await page.waitForSelector('.dashboard .empty:not([aria-busy])');
  assert.equal(await page.locator('.dashboard .empty').textContent(), '统计数据暂不可用。');
  assert.equal(await card.locator('dd.result').textContent(), '—');
  assert.ok((await page.locator('.course-card').count()) >= 1);
  assert.deepEqual(page.errors.filter((e) => !e.includes('Failed to load resource')), []);
  await context.close();
});
