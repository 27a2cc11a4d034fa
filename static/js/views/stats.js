// Statistics of one course: figures, chapter mastery and the score trend by day.
import { h, mount, formatScore } from '../ui.js';
import { t } from '../i18n.js';
import { api } from '../api.js';
import { barChart, lineChart } from '../charts.js';
import { figure } from './courses.js';

export async function renderStats(body, ctx) {
  const s = await api.courseStats(ctx.cid);
  if (!ctx.current()) return;
  if (s.error) {
    mount(body, h('div.error-box', { role: 'alert' }, s.error));
    return;
  }
  const mastery = s.chapter_mastery || [];
  const masteryBox = h('div.chart-box.mastery', { style: `height:${Math.max(220, Math.min(mastery.length, 30) * 28 + 60)}px` });
  const trendBox = h('div.chart-box.trend');
  mount(body,
    h('div.figures',
      figure(t('stats.result'), formatScore(s.result_score), t('stats.resultHint')),
      figure(t('stats.avg'), formatScore(s.avg_score)),
      figure(t('stats.coverage'), `${formatScore(s.coverage)}%`, t('stats.coverageOf', s.chapters_total ?? 0)),
      figure(t('stats.engagement'), formatScore(s.engagement)),
      figure(t('stats.practice'), s.practice_count),
      figure(t('stats.sessions'), s.sessions),
      figure(t('stats.messages'), s.messages)),
    h('div.two-col',
      h('section.panel', { 'aria-labelledby': 'mastery-title' }, h('h2#mastery-title', t('stats.mastery')), masteryBox),
      h('section.panel', { 'aria-labelledby': 'trend-title' }, h('h2#trend-title', t('stats.trend')), trendBox)));
  ctx.onLeave(barChart(masteryBox, {
    labels: mastery.map((m) => m.chapter),
    values: mastery.map((m) => m.avg),
    label: t('stats.masteryAxis'),
    max: 100,
    horizontal: true,
    emptyText: t('res.noChapters'),
  }));
  const trend = s.trend || [];
  ctx.onLeave(lineChart(trendBox, {
    labels: trend.map((d) => d.date),
    values: trend.map((d) => d.avg),
    label: t('stats.avg'),
    max: 100,
    emptyText: t('practice.none'),
  }));
}
