// Statistics of one course: figures, chapter mastery and the score trend by day.
import { h, mount, formatScore } from '../ui.js';
import { t } from '../i18n.js';
import { api } from '../api.js';
import { lineChart } from '../charts.js';
import { figure } from './courses.js';
import { masteryList } from './mastery.js';

export async function renderStats(body, ctx) {
  // The books only group the chapters: without them the list is still drawn.
  const [s, books] = await Promise.all([
    api.courseStats(ctx.cid),
    api.chapterBooks(ctx.cid).then((b) => b.chapters || [], () => []),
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
      h('section.panel', { 'aria-labelledby': 'trend-title' }, h('h2#trend-title', t('stats.trend')), trendBox)));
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
