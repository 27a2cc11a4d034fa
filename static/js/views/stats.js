// Statistics of one course: figures, chapter mastery and the score trend by day.
import { h, mount, formatScore } from '../ui.js';
import { t } from '../i18n.js';
import { api } from '../api.js';
import { lineChart, barChart } from '../charts.js';
import { figure } from './courses.js';
import { masteryList } from './mastery.js';

export async function renderStats(body, ctx) {
  // The books only group the chapters: without them the list is still drawn.
  const [s, books, rv] = await Promise.all([
    api.courseStats(ctx.cid),
    api.chapterBooks(ctx.cid).then((b) => b.chapters || [], () => []),
    // Without the review figures the practice statistics still show.
    api.reviewStats(ctx.cid).catch(() => null),
  ]);
  if (!ctx.current()) return;
  if (s.error) {
    mount(body, h('div.error-box', { role: 'alert' }, s.error));
    return;
  }
  const mastery = s.chapter_mastery || [];
  const masteryBox = h('div.mastery');
  const trendBox = h('div.chart-box.trend');
  mount(body,
    h('div.figures',
      figure(t('stats.result'), formatScore(s.result_score), t('stats.resultHint')),
      figure(t('stats.avg'), formatScore(s.avg_score)),
      figure(t('stats.coverage'), `${formatScore(s.coverage)}%`, t('stats.coverageOf', s.chapters_total ?? 0)),
      figure(t('stats.engagement'), formatScore(s.engagement), t('stats.engagementHint')),
      figure(t('stats.practice'), s.practice_count),
      figure(t('stats.sessions'), s.sessions),
      figure(t('stats.messages'), s.messages)),
    h('div.two-col',
      h('section.panel', { 'aria-labelledby': 'mastery-title' }, h('h2#mastery-title', t('stats.mastery')), masteryBox),
      h('section.panel', { 'aria-labelledby': 'trend-title' }, h('h2#trend-title', t('stats.trend')), trendBox)),
    rv ? reviewPanels(rv, mastery, ctx) : null);
  masteryList(masteryBox, mastery, books);
  const trend = s.trend || [];
  ctx.onLeave(lineChart(trendBox, {
    labels: trend.map((d) => d.date),
    values: trend.map((d) => d.avg),
    label: t('stats.avg'),
    max: 100,
    emptyText: t('practice.none'),
  }));
}

// The review figures: the load of the next 30 days, the share of reviews recalled by
// day, and each chapter's chance of recall now beside its practice score.
function reviewPanels(rv, mastery, ctx) {
  const forecastBox = h('div.chart-box.forecast');
  const retentionBox = h('div.chart-box.retention');
  const days = rv.forecast || [];
  ctx.onLeave(barChart(forecastBox, {
    labels: days.map((d) => d.date.slice(5)),
    values: days.map((d) => d.count),
    label: t('review.forecast'),
    integer: true,
    emptyText: t('review.noReviews'),
  }));
  const retention = rv.retention || [];
  ctx.onLeave(lineChart(retentionBox, {
    labels: retention.map((d) => d.date),
    values: retention.map((d) => Math.round(d.rate * 1000) / 10),
    label: t('review.retention'),
    max: 100,
    emptyText: t('review.noReviews'),
  }));
  const scoreOf = new Map(mastery.map((m) => [m.chapter, m.avg]));
  const pct = (r) => (r === null || r === undefined ? '—' : `${formatScore(Math.round(r * 1000) / 10)}%`);
  const recall = h('table.recall',
    h('thead', h('tr',
      h('th', { scope: 'col' }, t('review.chapter')),
      h('th.num', { scope: 'col' }, t('review.practiceScore')),
      h('th.num', { scope: 'col' }, t('review.recallNow')),
      h('th.num', { scope: 'col' }, t('review.count')))),
    h('tbody', (rv.chapters || []).map((c) => h('tr',
      h('td.ch', c.chapter),
      h('td.num', formatScore(scoreOf.get(c.chapter))),
      h('td.num', pct(c.recall)),
      h('td.num', String(c.cards))))));
  return h('section.review-stats', { 'aria-labelledby': 'rvs-title' },
    h('h2#rvs-title', t('review.stats')),
    h('div.figures',
      figure(t('review.cards'), rv.cards),
      figure(t('review.title'), rv.due_today)),
    h('div.two-col',
      h('section.panel', { 'aria-labelledby': 'fc-title' }, h('h3#fc-title', t('review.forecast')), forecastBox),
      h('section.panel', { 'aria-labelledby': 'ret-title' }, h('h3#ret-title', t('review.retention')), retentionBox)),
    h('section.panel', { 'aria-labelledby': 'rc-title' }, h('h3#rc-title', t('review.recall')), recall));
}
