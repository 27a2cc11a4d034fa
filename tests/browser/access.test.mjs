// The access token and the page: saved keys stay in the server (the page names a saved
// configuration, the server copies it); a page without the token's cookie explains where
// to open the tutor; the address with ?token= sets the cookie.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { setup, newPage, openCourse, recordApi, screenshot } from './lib/harness.mjs';
import { axeViolations, THEMES, SIZES } from './lib/axe.mjs';

let env;
before(async () => { env = await setup(); });
after(() => env && env.done());

const KEY = 'sk-saved-7f3a9c2e51d84b06';

// Every /api/ answer the page receives, as text (streams once they have ended).
function recordAnswers(page) {
  const bodies = [];
  page.on('response', (r) => {
    if (new URL(r.url()).pathname.startsWith('/api/')) bodies.push(r.text().then((t) => [r.url(), t], () => [r.url(), '']));
  });
  return async () => Promise.all(bodies);
}

const bearerOfLastTurn = async () => {
  const chats = (await env.fake.requests()).filter((r) => r.target.endsWith('/chat/completions'));
  return chats[chats.length - 1].headers.find(([n]) => n.toLowerCase() === 'authorization')[1];
};

test('a saved configuration is applied, saved and chosen by id: its key reaches the model, never the page', async () => {
  await env.server.post('/api/model-configs', { name: '本机假模型', baseUrl: env.fake.baseUrl, apiKey: KEY, model: 'fake-model', temperature: 0.4 });
  const { id: cid } = await env.server.post('/api/courses', { name: '未配置的课程', desc: '', teaching_mode: 'qa' });
  await env.upload(cid, '教材.md', '系统由相互作用的部分组成。'.repeat(40));
  const context = await env.browser.newContext();
  const page = await newPage(context);
  const answers = recordAnswers(page);
  const sent = recordApi(page);

  // Applying it in the settings names it; a turn then carries its key.
  await openCourse(page, env.server, cid, 'settings');
  const saved = page.locator('.config', { hasText: '本机假模型' });
  assert.match(await saved.locator('.meta').textContent(), /fake-model/);
  assert.equal(await saved.locator('.key-state').textContent(), '含密钥');
  await saved.locator('button', { hasText: '应用到本课程' }).click();
  await page.waitForFunction(() => document.querySelector('input[name=model]')?.value === 'fake-model');
  assert.deepEqual(sent.find((r) => r.path === `/api/courses/${cid}/config`).body, { model_config_id: (await env.server.get('/api/model-configs')).configs[0].id });
  assert.equal(await page.inputValue('input[name=apiKey]'), '');
  await openCourse(page, env.server, cid, 'study');
  await env.fake.reset();
  await page.fill('#study-input', '什么是系统？');
  await page.click('button.send');
  await page.waitForSelector('.msg.tutor:not(.streaming)');
  assert.equal(await bearerOfLastTurn(), `Bearer ${KEY}`);

  // Saving the course's settings as a configuration copies its key in the server.
  await openCourse(page, env.server, cid, 'settings');
  await page.click('text=保存当前设置为配置');
  await page.fill('dialog.prompt input', '从课程保存');
  await page.click('dialog.prompt button[type=submit]');
  await page.waitForSelector('.config:has-text("从课程保存")');
  const save = sent.find((r) => r.method === 'POST' && r.path === '/api/model-configs').body;
  assert.equal(save.from_course, cid);
  assert.ok(!('apiKey' in save));
  assert.equal(await page.locator('.config', { hasText: '从课程保存' }).locator('.key-state').textContent(), '含密钥');
  for (const size of SIZES) {
    await page.setViewportSize(size);
    await page.locator('#cfg-title').scrollIntoViewIfNeeded();
    await screenshot(page, `settings-configs-${size.width}x${size.height}`);
  }
  await page.setViewportSize({ width: 1280, height: 820 });

  // Chosen in the new-course form, it fills everything but the key, and the server
  // copies the key into the new course.
  await page.goto(`${env.server.origin}/#/`);
  await page.click('text=新建课程');
  await page.fill('#new-course-name', '用配置新建');
  const pick = page.locator('dialog select[aria-label="使用已保存的配置"]');
  await page.waitForFunction(() => document.querySelectorAll('dialog select option').length > 2);
  await pick.selectOption({ label: '本机假模型' });
  assert.equal(await page.inputValue('dialog input[name=model]'), 'fake-model');
  assert.equal(await page.inputValue('dialog input[name=baseUrl]'), env.fake.baseUrl);
  assert.equal(await page.inputValue('dialog input[name=apiKey]'), '');
  await page.fill('dialog input[name=model]', 'fake-model-typed');
  await page.click('dialog button[type=submit]');
  await page.waitForSelector('nav.tabs a[data-tab="resources"][aria-current="page"]');
  const made = decodeURIComponent(page.url().split('/course/')[1].split('/')[0]);
  const apply = sent.find((r) => r.path === `/api/courses/${made}/config`).body;
  assert.ok(apply.model_config_id && !('apiKey' in apply));
  assert.equal(apply.model, 'fake-model-typed');
  assert.equal((await env.server.get(`/api/courses/${made}/key`)).has_key, true);
  assert.equal((await env.server.get(`/api/courses/${made}`)).course.model, 'fake-model-typed');

  for (const [url, text] of await answers()) assert.ok(!text.includes(KEY), `the key is in the answer of ${url}`);
  assert.ok(!JSON.stringify(sent).includes(KEY), 'the page sent the key');
  assert.deepEqual(page.errors, []);
  await context.close();
});

test('a page opened at the bare address without the cookie says where to open the tutor', async () => {
  for (const [theme, colorScheme] of THEMES) {
    const context = await env.browser.newContext({ colorScheme });
    await context.clearCookies();
    const page = await newPage(context, SIZES[0]);
    await page.goto(`${env.server.origin}/`);
    const message = page.locator('main#access-refused');
    await message.waitFor();
    assert.equal(await page.getAttribute('html', 'data-theme'), theme);
    assert.equal(await message.locator('h1').textContent(), '请从 Veltora 窗口打开');
    const text = await message.textContent();
    assert.ok(text.includes(`${env.server.origin}/?token=…`) && text.includes('tessaro --server-only'), text);
    assert.equal(await page.locator('#app, .topbar, #toasts').count(), 0);
    for (const size of SIZES) {
      await page.setViewportSize(size);
      await page.waitForTimeout(100);
      await screenshot(page, `access-refused-${theme}-${size.width}x${size.height}`);
      assert.deepEqual(await axeViolations(page), [], `${theme} ${size.width}`);
    }
    // In English through the interface's language switch.
    await message.locator('button.lang-switch').click();
    await page.waitForSelector('h1:has-text("Open this page from the Veltora window")');
    assert.match(await message.textContent(), /printed when it started/);
    await screenshot(page, `access-refused-${theme}-en-960x640`);
    assert.deepEqual(page.errors.filter((e) => !e.includes('401')), []);
    await context.close();
  }
});

test('the address with ?token= sets an HttpOnly cookie and the page works', async () => {
  const context = await env.browser.newContext();
  await context.clearCookies();
  const page = await newPage(context);
  await page.goto(env.server.tokenUrl);
  assert.equal(page.url(), `${env.server.origin}/`);
  await page.waitForSelector('h1#courses-title');
  await page.waitForSelector('.course-card');
  const [cookie] = (await context.cookies()).filter((c) => c.name === `tessaro_token_${env.server.port}`);
  assert.ok(cookie && cookie.httpOnly && cookie.sameSite === 'Strict', JSON.stringify(cookie));
  assert.ok(!(await page.evaluate(() => document.cookie)).includes('tessaro_token'));
  assert.equal(await page.locator('main#access-refused').count(), 0);
  assert.deepEqual(page.errors, []);
  await context.close();
});
