// Display preferences: the theme follows the system until the learner picks one, the
// pick and the conversation's text size are remembered, and charts repaint with the theme.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { setup, newPage, openCourse } from './lib/harness.mjs';

let env;
let cid;
before(async () => {
  env = await setup();
  cid = await env.course('外观课程');
  await env.upload(cid, 'book.md', '系统思维：整体大于部分之和。'.repeat(40));
});
after(() => env && env.done());

const shown = (page) => page.evaluate(() => ({
  theme: document.documentElement.dataset.theme,
  bg: getComputedStyle(document.documentElement).backgroundColor,
}));

test('the theme follows the system until one is picked; the pick is remembered', async () => {
  const context = await env.browser.newContext({ colorScheme: 'light' });
  const page = await newPage(context);
  await page.goto(`${env.server.origin}/`);
  await page.waitForSelector('.course-card');
  const light = await shown(page);
  assert.equal(light.theme, 'light');
  assert.equal(await page.inputValue('#theme'), 'system');

  // Following the system, live.
  await page.emulateMedia({ colorScheme: 'dark' });
  await page.waitForFunction(() => document.documentElement.dataset.theme === 'dark');
  const dark = await shown(page);
  assert.notEqual(dark.bg, light.bg);

  // A pick overrides the system, and survives a reload.
  await page.selectOption('#theme', 'light');
  assert.equal((await shown(page)).theme, 'light');
  await page.reload();
  await page.waitForSelector('.course-card');
  assert.equal((await shown(page)).theme, 'light');
  assert.equal(await page.inputValue('#theme'), 'light');
  await page.selectOption('#theme', 'dark');
  await page.emulateMedia({ colorScheme: 'light' });
  assert.equal((await shown(page)).theme, 'dark');
  assert.deepEqual(page.errors, []);
  await context.close();
});

test('the conversation text size is applied to the log and remembered', async () => {
  const context = await env.browser.newContext();
  const page = await newPage(context);
  await openCourse(page, env.server, cid, 'study');
  const size = () => page.evaluate(() => getComputedStyle(document.querySelector('.chat-log')).fontSize);
  assert.equal(await size(), '15px');
  await page.selectOption('#textsize', 'larger');
  assert.equal(await size(), '19px');
  await page.reload();
  await page.waitForSelector('.chat-log');
  assert.equal(await size(), '19px');
  // The rest of the page keeps its size.
  assert.equal(await page.evaluate(() => getComputedStyle(document.querySelector('#study-input')).fontSize), '15px');
  assert.deepEqual(page.errors, []);
  await context.close();
});

test('a chart takes its colours from the theme and repaints when it changes', async () => {
  const context = await env.browser.newContext({ colorScheme: 'light' });
  const page = await newPage(context);
  await page.goto(`${env.server.origin}/`);
  await page.waitForSelector('.dashboard canvas');
  const colours = () => page.evaluate(() => {
    const chart = window.Chart.getChart(document.querySelector('.dashboard canvas'));
    const css = getComputedStyle(document.documentElement);
    return {
      ticks: chart.options.scales.y.ticks.color,
      muted: css.getPropertyValue('--muted').trim(),
      bar: chart.data.datasets[0].backgroundColor,
      accent: css.getPropertyValue('--accent').trim(),
    };
  });
  const before = await colours();
  assert.equal(before.ticks, before.muted);
  assert.equal(before.bar, before.accent);
  await page.selectOption('#theme', 'dark');
  const after = await colours();
  assert.equal(after.ticks, after.muted);
  assert.equal(after.bar, after.accent);
  assert.notEqual(after.ticks, before.ticks);
  assert.deepEqual(page.errors, []);
  await context.close();
});
