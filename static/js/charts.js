// Charts through the charting library; a plain table when it is not available.
import libs from './libs.js';
import { h, formatScore } from './ui.js';
import { onThemeChange } from './prefs.js';

// The charts take their colours from the stylesheet's custom properties, and take
// them again when the theme changes.
const live = new Set();
function palette() {
  const css = getComputedStyle(document.documentElement);
  const v = (name) => css.getPropertyValue(name).trim();
  return { accent: v('--accent'), soft: v('--accent-soft'), text: v('--muted'), grid: v('--line') };
}

function paint(chart) {
  const p = palette();
  const line = chart.config.type === 'line';
  const ds = chart.data.datasets[0];
  ds.backgroundColor = line ? p.soft : p.accent;
  ds.borderColor = p.accent;
  for (const axis of Object.values(chart.options.scales)) {
    axis.ticks = { ...axis.ticks, color: p.text };
    axis.grid = { ...axis.grid, color: p.grid };
    axis.border = { ...axis.border, color: p.grid };
  }
}

onThemeChange(() => {
  for (const chart of live) {
    paint(chart);
    chart.update('none');
  }
});

function fallbackTable(container, labels, values, caption) {
  container.replaceChildren(h('table.fallback-chart',
    h('caption', caption),
    h('tbody', labels.map((l, i) => h('tr', h('th', { scope: 'row' }, l), h('td', formatScore(values[i])))))));
  return () => {};
}

function make(container, type, { labels, values, label, max, horizontal, emptyText, integer }) {
  container.classList.toggle('no-chart', !labels.length || !libs.Chart);
  if (!labels.length) {
    container.replaceChildren(h('p.empty', emptyText || ''));
    return () => {};
  }
  const Chart = libs.Chart;
  if (!Chart) return fallbackTable(container, labels, values, label);
  const canvas = h('canvas', { role: 'img', 'aria-label': label });
  container.replaceChildren(canvas);
  // Counts (`integer`) get whole-number steps, not 0.1 … 1.0 for a single card.
  const valueAxis = { beginAtZero: true, suggestedMax: max, max, ticks: integer ? { precision: 0 } : {} };
  const chart = new Chart(canvas, {
    type,
    data: {
      labels,
      datasets: [{
        label,
        data: values,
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
  paint(chart);
  chart.update('none');
  live.add(chart);
  return () => {
    live.delete(chart);
    chart.destroy();
  };
}

export const barChart = (container, opts) => make(container, 'bar', opts);
export const lineChart = (container, opts) => make(container, 'line', opts);
