// Course settings: name, description, model settings, teaching mode, how much of a
// session the model is sent, the retention reviews aim at, whether the search of a turn is planned; saved model
// configurations; a connection test through
// the direct chat endpoint.
import { h, mount, toast, busy, confirmDialog, promptDialog } from '../ui.js';
import { t } from '../i18n.js';
import { api } from '../api.js';
import { errorBlock } from '../errors_explained.js';
import { modelFields } from './model_form.js';

export async function renderSettings(body, ctx) {
  const c = ctx.course;
  const name = h('input#set-name', { type: 'text', value: c.name ?? '', autocomplete: 'off' });
  const desc = h('textarea#set-desc', { rows: '2', value: c.desc ?? '' });
  const fields = modelFields(c, { keepKeyHint: true });
  const clearKey = h('input#set-clear-key', { type: 'checkbox' });
  const [budget, retention, planning] = await Promise.all([
    historyBudgetField(ctx.cid), retentionField(ctx.cid), planningField(ctx.cid)]);
  if (!ctx.current()) return;
  const status = h('p.status', { role: 'status', 'aria-live': 'polite' });
  const saveBtn = h('button', { type: 'submit' }, t('common.save'));
  const testBtn = h('button.secondary', { type: 'button' }, t('settings.test'));
  const testBox = h('div.test-result', { 'aria-live': 'polite' });
  const keyState = keyStatus(ctx.cid, fields.inputs.apiKey);

  const form = h('form.settings-form',
    h('div.field', h('label', { for: 'set-name' }, t('courses.name')), name),
    h('div.field', h('label', { for: 'set-desc' }, t('courses.desc')), desc),
    fields.el,
    h('div.field.inline', clearKey, h('label', { for: 'set-clear-key' }, t('settings.clearKey'))),
    budget.el,
    retention.el,
    planning.el,
    h('div.actions', saveBtn, testBtn),
    status,
    testBox);

  form.addEventListener('submit', async (e) => {
    e.preventDefault();
    if (!name.value.trim()) {
      status.textContent = t('courses.nameRequired');
      status.className = 'status error';
      return;
    }
    const payload = { name: name.value.trim(), desc: desc.value, ...fields.read() };
    if (clearKey.checked) payload.apiKey = '';
    await busy(saveBtn, async () => {
      try {
        await api.configureCourse(ctx.cid, payload);
        await budget.save();
        await retention.save();
        await planning.save();
        fields.inputs.apiKey.value = '';
        clearKey.checked = false;
        keyState.refresh();
        status.textContent = t('settings.saved');
        status.className = 'status ok';
        toast(t('settings.saved'), 'ok');
      } catch (err) {
        status.textContent = err.message;
        status.className = 'status error';
      }
    });
  });

  const runTest = () => busy(testBtn, () => testConnection(fields, testBox, ctx, runTest));
  testBtn.addEventListener('click', runTest);

  const configsBox = h('div.configs');
  mount(body,
    h('div.two-col',
      h('section.panel', { 'aria-labelledby': 'set-title' }, h('h2#set-title', t('tab.settings')), form),
      h('section.panel', { 'aria-labelledby': 'cfg-title' },
        h('h2#cfg-title', t('configs.title')),
        h('p.hint', t('configs.hint')),
        h('button.secondary', {
          type: 'button',
          onclick: async (e) => {
            const cfgName = await promptDialog(t('configs.namePrompt'), t('common.save'), t('common.cancel'), fields.inputs.model.value);
            if (cfgName === null) return;
            await busy(e.target, async () => {
              try {
                // The key the course has stored is copied in the server, unless one is
                // typed (or the course's is to be cleared): the page never holds it.
                const f = fields.read();
                const cfg = { name: cfgName, from_course: ctx.cid, baseUrl: f.baseUrl, model: f.model, temperature: f.temperature, provider: f.provider };
                if ('apiKey' in f) cfg.apiKey = f.apiKey;
                if (clearKey.checked) cfg.apiKey = '';
                await api.saveModelConfig(cfg);
                toast(t('configs.saved'), 'ok');
                loadConfigs(configsBox, ctx);
              } catch (err) {
                toast(err.message, 'error');
              }
            });
          },
        }, t('configs.saveCurrent')),
        configsBox)));
  await loadConfigs(configsBox, ctx);
}

// A setting the course keeps apart from its own record (how much of a session is sent,
// how well reviewed cards should be remembered), saved only when changed. Without an
// answer from the server the field is left out. `toInput`/`fromInput` convert between
// the stored value and what the field shows.
async function sideField({ id, label, hint, attrs, load, store, toInput = String, fromInput = Number }) {
  let stored = null;
  try {
    stored = await load();
  } catch {
    return { el: null, save: async () => {} };
  }
  const input = h(`input#${id}`, { type: 'number', ...attrs, value: toInput(stored) });
  return {
    el: h('div.field', h('label', { for: id }, label), input, h('small.hint', hint)),
    async save() {
      if (input.value === '') return;
      const wanted = fromInput(input.value);
      if (wanted === stored) return;
      stored = await store(wanted);
      input.value = toInput(stored);
    },
  };
}

const historyBudgetField = (cid) => sideField({
  id: 'set-history-budget',
  label: t('settings.historyBudget'),
  hint: t('settings.historyBudgetHint'),
  attrs: { min: '2000', max: '1000000', step: '1' },
  load: async () => (await api.historyBudget(cid)).max_chars,
  store: async (v) => (await api.setHistoryBudget(cid, v)).max_chars,
});

// Shown in per cent; stored as a fraction.
const retentionField = (cid) => sideField({
  id: 'set-retention',
  label: t('settings.retention'),
  hint: t('settings.retentionHint'),
  attrs: { min: '70', max: '99', step: '1' },
  load: async () => (await api.reviewSettings(cid)).desired_retention,
  store: async (v) => (await api.setReviewSettings(cid, v)).desired_retention,
  toInput: (v) => String(Math.round(v * 100)),
  fromInput: (v) => Math.round(Number(v)) / 100,
});

// Whether tutor turns ask the model for search queries first. A course whose planning
// timed out three times in a row stops planning on "auto"; saving the setting again
// (even unchanged) resumes it.
async function planningField(cid) {
  let stored;
  try {
    stored = await api.queryPlanning(cid);
  } catch {
    return { el: null, save: async () => {} };
  }
  const select = h('select#set-planning', ['auto', 'always', 'off'].map((mode) =>
    h('option', { value: mode, selected: mode === stored.query_planning }, t(`settings.planning.${mode}`))));
  const resume = h('input#set-planning-resume', { type: 'checkbox' });
  const pausedNote = stored.paused
    ? h('div.planning-paused',
      h('p.status.warn', { role: 'note' }, t('settings.planningPaused')),
      h('div.field.inline', resume, h('label', { for: 'set-planning-resume' }, t('settings.planningResume'))))
    : null;
  return {
    el: h('div.field', h('label', { for: 'set-planning' }, t('settings.planning')), select,
      h('small.hint', t('settings.planningHint')), pausedNote),
    async save() {
      if (select.value === stored.query_planning && !resume.checked) return;
      stored = await api.setQueryPlanning(cid, select.value);
      resume.checked = false;
      pausedNote?.remove();
    },
  };
}

async function loadConfigs(box, ctx) {
  let list;
  try {
    list = (await api.modelConfigs()).configs || [];
  } catch (err) {
    mount(box, h('p.error', err.message));
    return;
  }
  if (!list.length) {
    mount(box, h('p.empty', t('configs.empty')));
    return;
  }
  mount(box, h('ul.config-list', list.map((cfg) => h('li.config', { dataset: { configId: cfg.id } },
    h('div.config-main',
      // The key's state stands beside the name: the address after it may be cut short.
      h('strong', cfg.name, ' ', h(`span.key-state.${cfg.has_key ? 'ok' : 'none'}`, t(cfg.has_key ? 'configs.hasKey' : 'configs.noKey'))),
      h('span.meta', [cfg.model, cfg.base_url].filter(Boolean).join(' · '))),
    h('div.actions',
      h('button.small', {
        type: 'button',
        onclick: async (e) => busy(e.target, async () => {
          // The server copies the configuration, its key included: the page only names it.
          try {
            await api.configureCourse(ctx.cid, { model_config_id: cfg.id });
            toast(t('configs.applied', cfg.name), 'ok');
            ctx.go(`${ctx.base}/settings`);
          } catch (err) {
            toast(err.message, 'error');
          }
        }),
      }, t('configs.apply')),
      h('button.small.danger', {
        type: 'button',
        onclick: async (e) => {
          if (!(await confirmDialog(t('configs.confirmDelete', cfg.name), t('common.delete'), t('common.cancel')))) return;
          await busy(e.target, async () => {
            try {
              await api.deleteModelConfig(cfg.id);
              loadConfigs(box, ctx);
            } catch (err) {
              toast(err.message, 'error');
            }
          });
        },
      }, t('common.delete')))))));
}

// Whether the course has a key stored, shown beside the key field's label.
function keyStatus(cid, keyInput) {
  const el = h('span.key-state');
  keyInput.closest('.field')?.querySelector('label')?.append(' ', el);
  const refresh = async () => {
    try {
      const { has_key: stored } = await api.courseKey(cid);
      el.textContent = t(stored ? 'settings.keyStored' : 'settings.keyNotStored');
      el.className = `key-state ${stored ? 'ok' : 'none'}`;
    } catch {
      el.textContent = '';
    }
  };
  refresh();
  return { refresh };
}

// One short call with the form's settings over the stored ones: an empty key field
// means the stored key.
async function testConnection(fields, box, ctx, retry) {
  const f = fields.read({ includeEmptyKey: true });
  mount(box, h('p.status', t('settings.testing')));
  try {
    const r = await api.testConnection(ctx.cid, { baseUrl: f.baseUrl, apiKey: f.apiKey, model: f.model, temperature: f.temperature });
    if (!ctx.current()) return;
    mount(box, h('p.status.ok', t('settings.testOk', r.reply || '—')));
  } catch (err) {
    if (!ctx.current()) return;
    mount(box, errorBlock(err, { where: 'settings', baseUrl: f.baseUrl || ctx.course.base_url, onRetry: retry }));
  }
}
