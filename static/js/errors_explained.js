// Failures in plain words with the step that gets the learner going again. The
// server's messages stay as they are (other programs read them); here they are matched
// by status and wording, and the original is kept as `raw` for the 详情 fold.
import { h } from './ui.js';
import { t } from './i18n.js';

// The service's own status inside a gateway message: "上游错误 401: ...".
const UPSTREAM_STATUS = /上游错误 (\d{3})/;

// Where the service was looked for: the base URL the caller knows, else the host the
// connection failure names.
function addressOf(message, baseUrl) {
  if (baseUrl) return baseUrl;
  const m = /(?:connect to|resolve host:?)\s+([^\s,;]+)(?: port (\d+))?/i.exec(message);
  if (!m) return '';
  return m[2] ? `${m[1]}:${m[2]}` : m[1];
}

// First match wins; `actions` are kinds in the order they are offered. `u` is the
// service's status inside a gateway message (null when there is none), `status` our
// own answer's; the wording of a message counts before a bare status.
const RULES = [
  { kind: 'key', when: (u) => u === 401 || u === 403, actions: ['settings'] },
  { kind: 'rate', when: (u, m, status) => u === 429 || status === 429, actions: ['retry'] },
  { kind: 'unconfigured', when: (u, m) => m.includes('课程未配置大模型') || m.includes('请先填写 Base URL'), actions: ['settings'] },
  { kind: 'badUrl', when: (u, m) => m.includes('URL 缺少协议'), actions: ['settings'] },
  { kind: 'timeout', when: (u, m) => m.startsWith('连接上游失败') && /timed out|timeout/i.test(m), actions: ['retry', 'settings'] },
  { kind: 'unreachable', when: (u, m) => m.startsWith('连接上游失败'), actions: ['settings', 'retry'] },
  { kind: 'cut', when: (u, m) => m.includes('上游在流式输出过程中中断'), actions: ['regenerate', 'retry'] },
  { kind: 'garbled', when: (u, m) => /上游返回无法解析|模型未返回 JSON|模型返回的 JSON 解析失败/.test(m), actions: ['retry', 'settings'] },
  { kind: 'pdf', when: (u, m) => /无法打开 PDF 文件|PDF 文件已加密|PDF 文件不完整/.test(m), actions: [] },
  { kind: 'noText', when: (u, m) => m.includes('未能从文件中切分出可检索的教材片段'), actions: [] },
  { kind: 'tooBig', when: (u, m) => m.includes('文件过大'), actions: [] },
  { kind: 'badType', when: (u, m) => m.includes('不支持的资源类型'), actions: [] },
  { kind: 'disk', when: (u, m) => m.includes('磁盘空间不足'), actions: ['retry'] },
  { kind: 'notFound', when: (u) => u === 404, actions: ['settings'] },
  { kind: 'serviceDown', when: (u) => u >= 500 && u < 600, actions: ['retry'] },
  { kind: 'offline', when: (u, m, status) => status === 0, actions: ['retry'] },
];

// {status, message, where, baseUrl} → {kind, title, text, actions: [{kind, label}], raw}.
// `status` is the HTTP status of our own answer (0: no answer at all). In the settings view the settings are already in
// front of the learner, so no button leads there.
export function explainError({ status = 0, message = '', where = '', baseUrl = '' } = {}) {
  const msg = String(message ?? '');
  const inner = UPSTREAM_STATUS.exec(msg);
  const rule = RULES.find((r) => r.when(inner ? Number(inner[1]) : null, msg, status));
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
  const info = explainError({ status: error?.status ?? 0, message: error?.message ?? String(error), ...context });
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
