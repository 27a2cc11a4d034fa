// Charts through the charting library; a plain table when it is not available.
import libs from './libs.js';
import { h, formatScore } from './ui.js';

const ACCENT = '#2f6f8f';
const ACCENT_SOFT = 'rgba(47, 111, 143, 0.25)';

function fallbackTable(container, labels, values, caption) {
  container.replaceChildren(h('table.fallback-chart',
    h('caption', caption),
    h('tbody', labels.map((l, i) => h('tr', h('th', { scope: 'row' }, l), h('td', formatScore(values[i])))))));
  return () => {};
}

function make(container, type, { labels, values, label, max, horizontal, emptyText }) {
  container.classList.toggle('no-chart', !labels.length || !libs.Chart);
  if (!labels.length) {
    container.replaceChildren(h('p.empty', emptyText || ''));
    return () => {};
  }
  const Chart = libs.Chart;
  if (!Chart) return fallbackTable(container, labels, values, label);
  const canvas = h('canvas', { role: 'img', 'aria-label': label });
  container.replaceChildren(canvas);
  const valueAxis = { beginAtZero: true, suggestedMax: max, max };
  const chart = new Chart(canvas, {
    type,
    data: {
      labels,
      datasets: [{
        label,
        data: values,
        backgroundColor: type === 'line' ? ACCENT_SOFT : ACCENT,
        borderColor: ACCENT,
        borderWidth: type === 'line' ? 2 : 0,
        fill: type === 'line',
        tension: 0.25,
        spanGaps: true,
        pointRadius: 4,
        maxBarThickness: 36,
      }],
    },
    options: {
      indexAxis: horizontal ? 'y' : 'x',
      responsive: true,
      maintainAspectRatio: false,
      animation: false,
      plugins: {
        legend: { display: false },
        tooltip: { callbacks: { label: (c) => `${label}: ${formatScore(c.raw)}` } },
      },
      scales: horizontal
        ? { x: valueAxis, y: { ticks: { autoSkip: false } } }
        : { y: valueAxis, x: { ticks: { maxRotation: 40, autoSkip: true } } },
    },
  });
  return () => chart.destroy();
}

export const barChart = (container, opts) => make(container, 'bar', opts);
export const lineChart = (container, opts) => make(container, 'line', opts);
