// The home page before the first course: it says what is needed and where to set it,
// and makes a first course from the built-in sample text in one click; with a saved
// model configuration that course can teach at once.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { setup, newPage, screenshot, systemPrompt } from './lib/harness.mjs';
import { axeViolations, THEMES, SIZES } from './lib/axe.mjs';

let env;
before(async () => { env = await setup(); });
after(() => env && env.done());

async function emptyHome(context) {
  const page = await newPage(context);
  await page.goto(`${env.server.origin}/`);
  await page.waitForSelector('.welcome button.sample-course');
  return page;
}

test('the empty home page names the model service and where each course sets it', async () => {
  for (const [theme, colorScheme] of THEMES) {
    const context = await env.browser.newContext({ colorScheme });
    const page = await emptyHome(context);
    const text = await page.locator('.welcome').textContent();
    for (const words of ['模型服务', 'Base URL', 'API Key', '课程设置', '测试连接']) assert.ok(text.includes(words), words);
    for (const size of SIZES) {
      await page.setViewportSize(size);
      await screenshot(page, `home-empty-${theme}-${size.width}x${size.height}`);
      assert.deepEqual(await axeViolations(page), [], `${theme} ${size.width}`);
    }
    assert.deepEqual(page.errors, []);
    await context.close();
  }
});

const deleteAll = async () => {
  for (const c of (await env.server.get('/api/courses')).courses) {
    await env.server.fetch(`/api/courses/${c.id}`, { method: 'DELETE' });
  }
};

test('one click makes the sample course; without a model it opens the course settings', async () => {
  const page = await emptyHome(await env.browser.newContext());
  await page.click('.welcome button.sample-course');
  await page.waitForSelector('nav.tabs a[data-tab="settings"][aria-current="page"]');
  assert.match(await page.locator('.toast').first().textContent(), /填写模型服务/);
  const [course] = (await env.server.get('/api/courses')).courses;
  assert.equal(course.name, '示例课程：高效学习的方法');
  const { resources } = await env.server.get(`/api/courses/${course.id}/resources`);
  assert.deepEqual(resources.map((r) => r.filename), ['高效学习的三种方法.md']);
  assert.ok(resources[0].chunk_count > 0);
  assert.equal(await page.inputValue('form.settings-form input[name=baseUrl]'), '');

  // Back home, the course is listed and the welcome is gone.
  await page.click('a.brand');
  await page.waitForSelector('.course-card');
  assert.equal(await page.locator('.welcome').count(), 0);
  assert.deepEqual(page.errors, []);
  await page.context().close();
  await deleteAll();
});

test('with a saved model configuration the sample course opens ready to teach', async () => {
  await env.server.post('/api/model-configs', { name: '本机', baseUrl: env.fake.baseUrl, apiKey: 'test-key', model: 'fake-model', temperature: 0.5 });
  const page = await emptyHome(await env.browser.newContext());
  await page.click('.welcome button.sample-course');
  await page.waitForSelector('nav.tabs a[data-tab="study"][aria-current="page"]');
  await env.fake.reset();
  await page.fill('#study-input', '什么是主动回忆？');
  await page.click('button.send');
  await page.waitForSelector('.msg.tutor:not(.streaming)');
  const [request] = await env.fake.requests();
  assert.ok(systemPrompt(request).includes('合上书本'), 'the sample text is not in the model\'s context');
  assert.deepEqual(page.errors, []);
  await page.context().close();
  await deleteAll();
});
