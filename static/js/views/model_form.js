// The model settings fields shared by the new-course form and the course settings.
import { h } from '../ui.js';
import { t } from '../i18n.js';

export const TEACHING_MODES = ['socratic', 'lecture', 'qa'];

let fieldSeq = 0;
function field(label, input, hint) {
  const id = `f${++fieldSeq}`;
  input.id = id;
  return h('div.field',
    h('label', { for: id }, label),
    input,
    hint ? h('small.hint', hint) : null);
}

export function teachingModeSelect(value) {
  return h('select', { name: 'teaching_mode' },
    TEACHING_MODES.map((m) => h('option', { value: m, selected: m === value }, t(`mode.${m}`))));
}

// values: {provider, base_url, model, temperature, teaching_mode}; the API key is
// never filled in: the server does not send it back. With keepKeyHint the empty
// key field means "keep the stored key".
export function modelFields(values = {}, { keepKeyHint = false, withTeachingMode = true } = {}) {
  const provider = h('input', { type: 'text', name: 'provider', value: values.provider ?? '', list: 'provider-list', autocomplete: 'off' });
  const baseUrl = h('input', { type: 'text', inputmode: 'url', name: 'baseUrl', value: values.base_url ?? '', placeholder: 'https://example.com/v1', autocomplete: 'off', spellcheck: 'false' });
  const apiKey = h('input', { type: 'password', name: 'apiKey', value: '', autocomplete: 'new-password', spellcheck: 'false',
    placeholder: keepKeyHint ? t('settings.keyKeep') : '' });
  const model = h('input', { type: 'text', name: 'model', value: values.model ?? '', autocomplete: 'off', spellcheck: 'false' });
  const temp = values.temperature ?? 0.7;
  const temperature = h('input', { type: 'number', name: 'temperature', min: '0', max: '2', step: '0.1', value: String(temp) });
  const mode = withTeachingMode ? teachingModeSelect(values.teaching_mode || 'socratic') : null;
  const el = h('div.model-fields',
    h('datalist#provider-list', ['openai-compatible', 'local'].map((p) => h('option', { value: p }))),
    field(t('settings.provider'), provider),
    field(t('settings.baseUrl'), baseUrl),
    field(t('settings.apiKey'), apiKey, keepKeyHint ? t('settings.keyHidden') : null),
    field(t('settings.model'), model),
    field(t('settings.temperature'), temperature),
    mode ? field(t('settings.teachingMode'), mode) : null);

  return {
    el,
    inputs: { provider, baseUrl, apiKey, model, temperature, mode },
    // The request body fields; apiKey only when typed (or when includeEmptyKey).
    read({ includeEmptyKey = false } = {}) {
      const body = {
        provider: provider.value.trim(),
        baseUrl: baseUrl.value.trim(),
        model: model.value.trim(),
        temperature: temperature.value === '' ? null : Number(temperature.value),
      };
      if (apiKey.value !== '' || includeEmptyKey) body.apiKey = apiKey.value.trim();
      if (mode) body.teaching_mode = mode.value;
      return body;
    },
    // A saved configuration's settings; its key stays in the server (the list shows it
    // masked), so the key field keeps what the learner typed.
    fill(cfg) {
      provider.value = cfg.provider ?? '';
      baseUrl.value = cfg.base_url ?? '';
      model.value = cfg.model ?? '';
      if (cfg.temperature !== undefined && cfg.temperature !== null) temperature.value = String(cfg.temperature);
    },
  };
}
