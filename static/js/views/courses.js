// Home: the course list, course creation and import, and the dashboard across courses.
import { h, mount, toast, confirmDialog, busy, formatScore, fileInput } from '../ui.js';
import { t } from '../i18n.js';
import { api, fileToBase64 } from '../api.js';
import { modelFields } from './model_form.js';
import { barChart } from '../charts.js';
import { welcome } from './welcome.js';

export async function renderCourses(main, ctx) {
  const listBox = h('div.course-list', { 'aria-busy': 'true' }, t('common.loading'));
  const dashBox = h('section.dashboard', { 'aria-labelledby': 'dash-title' });
  const importInput = fileInput({ accept: '.tutorbundle,.zip', 'aria-label': t('courses.import') });
  const importBtn = h('button.secondary', { type: 'button', onclick: () => importInput.click() }, t('courses.import'));
  importInput.addEventListener('change', () => importBundle(importInput, importBtn, ctx));
  const createBtn = h('button', { type: 'button', onclick: () => openCreate(ctx) }, t('courses.create'));

  mount(main,
    h('section.courses', { 'aria-labelledby': 'courses-title' },
      h('div.section-head',
        h('h1#courses-title', t('courses.title')),
        h('div.actions', createBtn, importBtn, importInput)),
      listBox),
    dashBox);

  // Both requests start now; the list is drawn as soon as it arrives and the slower
  // statistics fill in the results and the dashboard after it, or report their failure.
  const statsReady = api.globalStats().catch(() => null);
  // Without the records every card simply shows no import badge.
  const importsReady = api.courseImports().then((r) => r.imports || {}, () => ({}));
  mount(dashBox, h('h2#dash-title', t('dash.title')), h('p.empty', { 'aria-busy': 'true' }, t('common.loading')));
  const [courses, imports] = await Promise.all([api.courses(), importsReady]);
  if (!ctx.current()) return;
  renderList(listBox, courses.courses || [], imports, ctx);
  // Without the counts the cards simply show no review line.
  api.reviewToday().then((r) => ctx.current() && fillDue(listBox, r.courses || []), () => {});
  const stats = await statsReady;
  if (!ctx.current()) return;
  fillResults(listBox, stats);
  renderDashboard(dashBox, stats, ctx);
}

// Each card's result score, '—' for a course the statistics do not hold (or none at all).
function fillResults(box, stats) {
  const scoreById = new Map(((stats && stats.per_course) || []).map((c) => [c.id, c]));
  for (const card of box.querySelectorAll('.course-card')) {
    const s = scoreById.get(card.dataset.courseId);
    const dd = card.querySelector('dd.result');
    dd.textContent = s ? formatScore(s.result_score) : '—';
    dd.removeAttribute('aria-busy');
  }
}

// "今日复习 N 题" on each card with cards due, a link to the course's review round.
function fillDue(box, counts) {
  for (const { course_id: id, due_today: n } of counts) {
    const card = [...box.querySelectorAll('.course-card')].find((c) => c.dataset.courseId === id);
    if (!card || !n) continue;
    card.querySelector('dl.facts').after(h('p.review-due',
      h('a', { href: `#/course/${encodeURIComponent(id)}/review` }, t('review.dueToday', n))));
  }
}

// "Imported on <date>" while the course still bears the name its bundle gave it: an
// imported copy looks just like its original until the learner renames one of them.
function importBadge(imported, course) {
  if (!imported || imported.name !== course.name) return null;
  return h('p.import-badge', { title: t('courses.importedHint') },
    t('courses.importedOn', String(imported.imported_at || '').slice(0, 10)));
}

function renderList(box, courses, imports, ctx) {
  box.removeAttribute('aria-busy');
  if (!courses.length) {
    mount(box, h('p.empty', t('courses.none')), welcome(ctx, () => openCreate(ctx)));
    return;
  }
  mount(box, h('ul.cards', courses.map((c) => {
    const href = `#/course/${encodeURIComponent(c.id)}/study`;
    const del = h('button.danger.small', {
      type: 'button',
      'aria-label': `${t('courses.delete')} ${c.name}`,
      onclick: async () => {
        if (!(await confirmDialog(t('courses.confirmDelete', c.name), t('courses.delete'), t('common.cancel')))) return;
        await busy(del, async () => {
          try {
            await api.deleteCourse(c.id);
            toast(t('courses.deleted', c.name), 'ok');
            ctx.go('#/');
          } catch (err) {
            toast(err.message, 'error');
          }
        });
      },
    }, t('courses.delete'));
    return h('li.card.course-card', { dataset: { courseId: c.id } },
      h('h2', h('a', { href }, c.name || t('courses.unnamed'))),
      importBadge(imports[c.id], c),
      c.desc ? h('p.desc', c.desc) : null,
      h('dl.facts',
        h('div', h('dt', t('courses.chunks')), h('dd.chunks', String(c.chunks ?? 0))),
        h('div', h('dt', t('stats.result')), h('dd.result', { 'aria-busy': 'true' }, '…')),
        h('div', h('dt', t('settings.model')), h('dd', c.model || '—'))),
      h('div.card-actions',
        h('a.button', { href }, t('courses.open')),
        del));
  })));
}

function renderDashboard(box, stats, ctx) {
  if (!stats) {
    mount(box, h('h2#dash-title', t('dash.title')), h('p.empty', t('error.stats')));
    return;
  }
  const chartBox = h('div.chart-box');
  mount(box,
    h('h2#dash-title', t('dash.title')),
    h('div.figures',
      figure(t('dash.courses'), stats.courses_total),
      figure(t('stats.sessions'), stats.sessions),
      figure(t('stats.messages'), stats.messages),
      figure(t('stats.practice'), stats.practice_count),
      figure(t('stats.avg'), formatScore(stats.avg_score))),
    h('h3', t('dash.perCourse')),
    chartBox);
  const per = stats.per_course || [];
  const destroy = barChart(chartBox, {
    labels: per.map((c) => c.name || t('courses.unnamed')),
    values: per.map((c) => c.result_score),
    label: t('stats.result'),
    max: 100,
    emptyText: t('courses.none'),
  });
  ctx.onLeave(destroy);
}

export function figure(label, value, hint) {
  return h('div.figure', h('span.value', String(value ?? 0)), h('span.label', label), hint ? h('small', hint) : null);
}

function openCreate(ctx) {
  const name = h('input', { type: 'text', name: 'name', 'aria-required': 'true', autocomplete: 'off', id: 'new-course-name' });
  const desc = h('textarea', { name: 'desc', rows: '2', id: 'new-course-desc' });
  const fields = modelFields({ teaching_mode: 'socratic', temperature: 0.7 });
  const configPick = h('select', { 'aria-label': t('configs.applySaved') }, h('option', { value: '' }, t('configs.none')));
  const error = h('p.form-error', { role: 'alert' });
  let configs = [];
  api.modelConfigs().then((r) => {
    configs = r.configs || [];
    for (const c of configs) configPick.appendChild(h('option', { value: c.id }, c.name));
  }).catch(() => {});
  configPick.addEventListener('change', () => {
    const c = configs.find((x) => x.id === configPick.value);
    if (c) fields.fill(c);
  });

  const form = h('form.create-course', { method: 'dialog' },
    h('h2', t('courses.create')),
    h('div.field', h('label', { for: 'new-course-name' }, t('courses.name')), name),
    h('div.field', h('label', { for: 'new-course-desc' }, t('courses.desc')), desc),
    h('div.field', h('label', t('configs.applySaved'), configPick)),
    fields.el,
    error,
    h('div.actions',
      h('button.secondary', { type: 'button', onclick: () => dlg.close() }, t('common.cancel')),
      h('button', { type: 'submit' }, t('common.create'))));
  const dlg = h('dialog.form-dialog', { 'aria-label': t('courses.create') }, form);
  form.addEventListener('submit', async (e) => {
    e.preventDefault();
    const submit = form.querySelector('button[type=submit]');
    if (!name.value.trim()) {
      error.textContent = t('courses.nameRequired');
      name.focus();
      return;
    }
    await busy(submit, async () => {
      const typed = fields.read({ includeEmptyKey: true });
      let r;
      try {
        r = await api.createCourse({ name: name.value.trim(), desc: desc.value, ...typed });
      } catch (err) {
        error.textContent = err.message;
        return;
      }
      dlg.close();
      // A chosen configuration's key is copied in the server (the page never sees it),
      // with the form's fields, edited or not, over the configuration's.
      const picked = configs.find((x) => x.id === configPick.value);
      if (picked && !typed.apiKey) {
        const settings = { ...typed };
        delete settings.apiKey;
        try {
          await api.configureCourse(r.id, { model_config_id: picked.id, ...settings });
        } catch (err) {
          // The course exists; its settings are where the learner can finish the job.
          toast(`${t('courses.created')} ${err.message}`, 'error', 8000);
          ctx.go(`#/course/${encodeURIComponent(r.id)}/settings`);
          return;
        }
      }
      toast(t('courses.created'), 'ok');
      ctx.go(`#/course/${encodeURIComponent(r.id)}/resources`);
    });
  });
  dlg.addEventListener('close', () => dlg.remove());
  document.body.appendChild(dlg);
  dlg.showModal();
  name.focus();
}

export async function importBundle(input, button, ctx) {
  const file = input.files && input.files[0];
  input.value = '';
  if (!file) return;
  await busy(button, async () => {
    try {
      const data = await fileToBase64(file);
      const r = await api.importCourse(data);
      toast(t('courses.imported', r.name, r.chunks), 'ok');
      ctx.go(`#/course/${encodeURIComponent(r.id)}/resources`);
    } catch (err) {
      toast(t('courses.importFailed', err.message), 'error', 8000);
    }
  });
}
