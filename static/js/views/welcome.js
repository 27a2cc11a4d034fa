// The home page before the first course: what the app needs (a model service) and
// where to set it, and a first course made from the built-in sample text in one click.
import { h, toast, busy } from '../ui.js';
import { t } from '../i18n.js';
import { api, uploadResource, fileToBase64 } from '../api.js';

const SAMPLE_URL = '/static/samples/learning-methods.zh.md';

export function welcome(ctx, onCreate) {
  const error = h('p.form-error', { role: 'alert' });
  const sampleBtn = h('button.sample-course', { type: 'button' }, t('welcome.sample'));
  sampleBtn.addEventListener('click', () => busy(sampleBtn, async () => {
    error.textContent = '';
    try {
      const { id, configured } = await createSampleCourse();
      toast(t(configured ? 'welcome.created' : 'welcome.createdSetModel'), 'ok', 8000);
      ctx.go(`#/course/${encodeURIComponent(id)}/${configured ? 'study' : 'settings'}`);
    } catch (err) {
      error.textContent = t('welcome.failed', err.message);
    }
  }));
  return h('section.welcome.panel', { 'aria-labelledby': 'welcome-title' },
    h('h2#welcome-title', t('welcome.title')),
    h('p', t('welcome.model')),
    h('p', t('welcome.where')),
    h('p', t('welcome.sampleHint')),
    h('div.actions', sampleBtn, h('button.secondary', { type: 'button', onclick: onCreate }, t('courses.create'))),
    error);
}

// The course takes the first saved model configuration, when there is one, so that it
// can teach at once; otherwise its settings are left for the learner to fill in.
async function createSampleCourse() {
  const [res, configs] = await Promise.all([
    fetch(SAMPLE_URL),
    api.modelConfigs().then((r) => r.configs || [], () => []),
  ]);
  if (!res.ok) throw new Error(`${res.status}`);
  const data = await fileToBase64(await res.blob());
  const cfg = configs[0];
  const { id } = await api.createCourse({ name: t('welcome.courseName'), desc: t('welcome.courseDesc'), teaching_mode: 'lecture', temperature: 0.7 });
  // The server copies the configuration, key included; the page only names it.
  if (cfg) await api.configureCourse(id, { model_config_id: cfg.id });
  await uploadResource(id, t('welcome.fileName'), data);
  return { id, configured: !!(cfg && cfg.base_url && cfg.model) };
}
