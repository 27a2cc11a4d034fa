// Failures in plain words with the step that gets the learner going again. The
// explanation is chosen by the server's code for the failure (X-Tessaro-Error, read into
// ApiError.code) and, for the model service's own refusals, by its status
// (X-Tessaro-Upstream-Status); the message itself is only shown, as `raw` in the 详情
// fold, so its wording may change freely.
import { h } from './ui.js';
import { t } from './i18n.js';

// Where the service was looked for: the base URL the caller knows, else the host the
// connection failure names.
function addressOf(message, baseUrl) {
  if (baseUrl) return baseUrl;
  const m = /(?:connect to|resolve host:?)\s+([^\s,;]+)(?: port (\d+))?/i.exec(message);
  if (!m) return '';
  return m[2] ? `${m[1]}:${m[2]}` : m[1];
}

// The page's own name for the warning of an upload that stored nothing (an answer of
// 200, so no code of the server's).
export const NO_TEXT = 'no_text';

// First match wins; `actions` are kinds in the order they are offered. A rule matches a
// failure whose code is one of its `codes` and for which its `when`, if any, holds of
// the service's status `u` (null when there is none) and our own answer's `status`.
const RULES = [
  { kind: 'key', codes: ['upstream_status'], when: (u) => u === 401 || u === 403, actions: ['settings'] },
  { kind: 'rate', codes: ['upstream_status'], when: (u) => u === 429, actions: ['retry'] },
  { kind: 'unconfigured', codes: ['model_not_configured'], actions: ['settings'] },
  { kind: 'badUrl', codes: ['base_url_invalid'], actions: ['settings'] },
  { kind: 'timeout', codes: ['upstream_timeout'], actions: ['retry', 'settings'] },
  { kind: 'unreachable', codes: ['upstream_unreachable'], actions: ['settings', 'retry'] },
  { kind: 'cut', codes: ['upstream_cut'], actions: ['regenerate', 'retry'] },
  { kind: 'garbled', codes: ['model_reply_unreadable'], actions: ['retry', 'settings'] },
  { kind: 'pdf', codes: ['pdf_unreadable'], actions: [] },
  { kind: 'tooBig', codes: ['file_too_large'], actions: [] },
  { kind: 'badType', codes: ['unsupported_type'], actions: [] },
  { kind: 'disk', codes: ['disk_full', 'upload_disk_full'], actions: ['retry'] },
  { kind: 'notFound', codes: ['upstream_status'], when: (u) => u === 404, actions: ['settings'] },
  { kind: 'serviceDown', codes: ['upstream_status'], when: (u) => u >= 500 && u < 600, actions: ['retry'] },
  { kind: 'offline', codes: [null], when: (u, status) => status === 0, actions: ['retry'] },
  // Not a failure: the warning of an upload that stored nothing (an answer of 200).
  { kind: 'noText', codes: [NO_TEXT], actions: [] },
];

// An error event inside a stream carries no code: the relay sends one only when the
// service broke off after the answer had begun, so it counts as upstream_cut. The one
// wording rule: an event without the relay's words for that is shown as it is.
const STREAM_CUT = '上游在流式输出过程中中断';
export function streamFailure(text) {
  const message = String(text ?? '');
  return { status: 200, code: message.startsWith(STREAM_CUT) ? 'upstream_cut' : null, message };
}

// {status, code, upstreamStatus, message, where, baseUrl} → {kind, title, text, actions:
// [{kind, label}], raw}. `status` is the HTTP status of our own answer (0: no answer at
// all), `code` and `upstreamStatus` what ApiError read from its headers. In the settings
// view the settings are already in front of the learner, so no button leads there.
export function explainError({ status = 0, code = null, upstreamStatus = null, message = '', where = '', baseUrl = '' } = {}) {
  const msg = String(message ?? '');
  const u = upstreamStatus == null ? null : Number(upstreamStatus);
  const rule = RULES.find((r) => r.codes.includes(code ?? null) && (!r.when || r.when(u, status)));
  if (!rule) return { kind: 'other', title: t('err.other.title'), text: msg, actions: [], raw: '' };
  const address = addressOf(msg, baseUrl);
  const actions = rule.actions
    .filter((k) => !(k === 'settings' && where === 'settings'))
    .map((k) => ({ kind: k, label: t(`err.action.${k}`) }));
  const textKey = rule.kind === 'unreachable' && !address ? 'err.unreachable.textNoAddress' : `err.${rule.kind}.text`;
  return { kind: rule.kind, title: t(`err.${rule.kind}.title`), text: t(textKey, address), actions, raw: msg };
}

// The explanation as a block: title, words, one button per action the caller can carry
// out (onSettings, onRetry, onRegenerate), the original message folded away.
export function errorBlock(error, { onSettings, onRetry, onRegenerate, ...context } = {}) {
  const info = explainError({
    status: error?.status ?? 0,
    code: error?.code ?? null,
    upstreamStatus: error?.upstreamStatus ?? null,
    message: error?.message ?? String(error),
    ...context,
  });
  const handlers = { settings: onSettings, retry: onRetry, regenerate: onRegenerate };
  // Regenerating is the better way to retry a cut answer; offer only one of the two.
  const usable = info.actions.filter((a) => handlers[a.kind]);
  const shown = usable.some((a) => a.kind === 'regenerate') ? usable.filter((a) => a.kind !== 'retry') : usable;
  return h(`div.error-explained.err-${info.kind}`, { role: 'alert', dataset: { kind: info.kind } },
    h('strong.err-title', info.title),
    info.text ? h('p.err-text', info.text) : null,
    shown.length ? h('div.actions', shown.map((a) => h('button.small', {
      type: 'button',
      dataset: { action: a.kind },
      onclick: () => handlers[a.kind](),
    }, a.label))) : null,
    info.raw ? h('details.err-raw', h('summary', t('err.details')), h('pre', info.raw)) : null);
}
