// The JSON API, always called with relative URLs so requests stay same-origin.
import { readEvents } from './sse.js';
import { connectionLost } from './connection.js';
import { refuseAccess, unanswered } from './access.js';

// `code` is the server's name for the failure (X-Tessaro-Error, null without one) and
// `upstreamStatus` the model service's own status (X-Tessaro-Upstream-Status, or null).
export class ApiError extends Error {
  constructor(status, message, body, headers) {
    super(message);
    this.status = status;
    this.body = body || {};
    this.code = headers?.get('X-Tessaro-Error') || null;
    const upstream = Number(headers?.get('X-Tessaro-Upstream-Status'));
    this.upstreamStatus = upstream > 0 ? upstream : null;
  }
}

async function errorFrom(res) {
  let body = null;
  try {
    body = await res.json();
  } catch {
    body = null;
  }
  const msg = body && typeof body.error === 'string' ? body.error : `HTTP ${res.status}`;
  return new ApiError(res.status, msg, body, res.headers);
}

async function request(method, url, body, signal) {
  const init = { method, headers: {}, signal };
  if (body !== undefined) {
    init.headers['Content-Type'] = 'application/json';
    init.body = JSON.stringify(body);
  }
  let res;
  try {
    res = await fetch(url, init);
  } catch (err) {
    if (!(signal && signal.aborted)) connectionLost();
    throw new ApiError(0, String(err && err.message ? err.message : err));
  }
  // 401 comes only from the access check: the page was opened without the token.
  if (res.status === 401) {
    refuseAccess();
    return unanswered();
  }
  if (!res.ok) throw await errorFrom(res);
  return res;
}

export const getJSON = async (url) => (await request('GET', url)).json();
export const postJSON = async (url, body) => (await request('POST', url, body ?? {})).json();
export const del = async (url) => (await request('DELETE', url)).json();
export async function getBlob(url) {
  return (await request('GET', url)).blob();
}
export async function getText(url) {
  return (await request('GET', url)).text();
}

const enc = encodeURIComponent;

export const api = {
  version: () => getJSON('/api/version'),
  courses: () => getJSON('/api/courses'),
  createCourse: (body) => postJSON('/api/courses', body),
  course: (cid) => getJSON(`/api/courses/${enc(cid)}`),
  configureCourse: (cid, body) => postJSON(`/api/courses/${enc(cid)}/config`, body),
  historyBudget: (cid) => getJSON(`/api/courses/${enc(cid)}/history-budget`),
  setHistoryBudget: (cid, maxChars) => postJSON(`/api/courses/${enc(cid)}/history-budget`, { max_chars: maxChars }),
  reviewSettings: (cid) => getJSON(`/api/courses/${enc(cid)}/review/settings`),
  setReviewSettings: (cid, retention) => postJSON(`/api/courses/${enc(cid)}/review/settings`, { desired_retention: retention }),
  queryPlanning: (cid) => getJSON(`/api/courses/${enc(cid)}/query-planning`),
  setQueryPlanning: (cid, mode) => postJSON(`/api/courses/${enc(cid)}/query-planning`, { query_planning: mode }),
  deleteCourse: (cid) => del(`/api/courses/${enc(cid)}`),
  chapters: (cid) => getJSON(`/api/courses/${enc(cid)}/chapters`),
  chapterBooks: (cid) => getJSON(`/api/courses/${enc(cid)}/chapter-books`),
  exportCourse: (cid, withBooks = false) => getBlob(`/api/courses/${enc(cid)}/export${withBooks ? '?with_books=1' : ''}`),
  resources: (cid) => getJSON(`/api/courses/${enc(cid)}/resources`),
  deleteResource: (cid, rid) => del(`/api/courses/${enc(cid)}/resources/${enc(rid)}`),
  rechapter: (rid) => postJSON(`/api/resources/${enc(rid)}/rechapter`, {}),
  importCourse: (data) => postJSON('/api/courses/import', { data }),
  modelConfigs: () => getJSON('/api/model-configs'),
  saveModelConfig: (body) => postJSON('/api/model-configs', body),
  deleteModelConfig: (id) => del(`/api/model-configs/${enc(id)}`),
  practiceGen: (cid, body) => postJSON(`/api/courses/${enc(cid)}/practice/gen`, body),
  practiceSubmit: (cid, body) => postJSON(`/api/courses/${enc(cid)}/practice/submit`, body),
  practiceList: (cid, limit, offset) => getJSON(`/api/courses/${enc(cid)}/practice?limit=${limit}&offset=${offset}`),
  reviewGen: (cid, body) => postJSON(`/api/courses/${enc(cid)}/review/gen`, body),
  courseStats: (cid) => getJSON(`/api/courses/${enc(cid)}/stats`),
  reviewDue: (cid, limit) => getJSON(`/api/courses/${enc(cid)}/review/due?limit=${limit}`),
  reviewForecast: (cid) => getJSON(`/api/courses/${enc(cid)}/review/forecast`),
  reviewStats: (cid) => getJSON(`/api/courses/${enc(cid)}/review/stats`),
  reviewToday: () => getJSON('/api/review/today'),
  cardAnswer: (id, body) => postJSON(`/api/cards/${enc(id)}/answer`, body),
  cardRate: (id, rating) => postJSON(`/api/cards/${enc(id)}/rate`, { rating }),
  attemptCard: (attemptId) => getJSON(`/api/practice/${enc(attemptId)}/card`),
  globalStats: () => getJSON('/api/stats'),
  sessions: (cid, limit, offset) => getJSON(`/api/sessions?course_id=${enc(cid)}&limit=${limit}&offset=${offset}`),
  // The newest `limit` messages of the session before message `before` (null: its newest),
  // with the session's row and those messages' sources and stop marks.
  sessionPage: (sid, before, limit) => getJSON(`/api/sessions/${enc(sid)}/page?limit=${limit}${before == null ? '' : `&before=${before}`}`),
  sessionWindow: (sid) => getJSON(`/api/sessions/${enc(sid)}/window`),
  exportSession: (sid) => getText(`/api/sessions/${enc(sid)}/export`),
  outline: (rid) => getJSON(`/api/resources/${enc(rid)}/outline`),
  page: (rid, n, find) => getJSON(`/api/resources/${enc(rid)}/pages/${n}${find ? `?find=${enc(find)}` : ''}`),
  pageImage: (rid, n, width) => `/api/resources/${enc(rid)}/pages/${n}.png?width=${width}`,
  chunkText: (rid, chunkId) =>
    getJSON(`/api/resources/${enc(rid)}/text${chunkId == null ? '' : `?chunk=${enc(chunkId)}`}`),
  search: (cid, q, topK = 20, signal) => request('GET', `/api/courses/${enc(cid)}/search?q=${enc(q)}&top_k=${topK}`, undefined, signal)
    .then((r) => r.json()),
  courseKey: (cid) => getJSON(`/api/courses/${enc(cid)}/key`),
  testConnection: (cid, body) => postJSON(`/api/courses/${enc(cid)}/test-connection`, body),
  sessionTitles: (cid) => getJSON(`/api/sessions/titles?course_id=${enc(cid)}`),
  renameSession: (sid, title) => postJSON(`/api/sessions/${enc(sid)}/title`, { title }),
  deleteSession: (sid) => del(`/api/sessions/${enc(sid)}`),
  searchSessions: (cid, q) => getJSON(`/api/sessions/search?course_id=${enc(cid)}&q=${enc(q)}`),
  courseImports: () => getJSON('/api/courses/imports'),
  uploadStatus: (id) => getJSON(`/api/uploads/${enc(id)}`),
  cancelUpload: (id) => del(`/api/uploads/${enc(id)}`),
};

// An id the server keeps an upload's progress under: 32 hexadecimal digits.
export function newUploadId() {
  const bytes = new Uint8Array(16);
  crypto.getRandomValues(bytes);
  return [...bytes].map((b) => b.toString(16).padStart(2, '0')).join('');
}

// Uploads one file with progress: onProgress(fraction) while the body is sent,
// onSent() once the server has it all and is indexing. With `uploadId` the server
// keeps its progress under that id (api.uploadStatus); `xhrOut.xhr` receives the
// request, so that it can be aborted. Resolves the JSON answer.
export function uploadResource(cid, filename, base64, { onProgress, onSent, uploadId, xhrOut } = {}) {
  return new Promise((resolve, reject) => {
    const xhr = new XMLHttpRequest();
    if (xhrOut) xhrOut.xhr = xhr;
    xhr.open('POST', `/api/courses/${enc(cid)}/resources${uploadId ? `?upload_id=${enc(uploadId)}` : ''}`);
    xhr.setRequestHeader('Content-Type', 'application/json');
    xhr.upload.onprogress = (e) => {
      if (e.lengthComputable && onProgress) onProgress(e.loaded / e.total);
    };
    xhr.upload.onload = () => onSent && onSent();
    xhr.onerror = () => {
      connectionLost();
      reject(new ApiError(0, 'network error'));
    };
    xhr.onabort = () => reject(new ApiError(0, 'aborted', { aborted: true }));
    xhr.onload = () => {
      if (xhr.status === 401) {
        refuseAccess();
        return;
      }
      let body = null;
      try {
        body = JSON.parse(xhr.responseText);
      } catch {
        body = null;
      }
      if (xhr.status >= 200 && xhr.status < 300 && body) resolve(body);
      else reject(new ApiError(xhr.status, body && body.error ? body.error : `HTTP ${xhr.status}`, body,
        { get: (name) => xhr.getResponseHeader(name) }));
    };
    xhr.send(JSON.stringify({ filename, data: base64 }));
  });
}

// One streamed turn (tutor chat or the direct proxy). Calls onEvent for each event
// of the stream; resolves 'done', 'closed' or 'aborted'. A refusal before the
// stream began (400/404/502...) rejects with an ApiError whose body may carry
// the session id.
export async function streamPost(url, body, onEvent, signal) {
  let res;
  try {
    res = await fetch(url, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify(body),
      signal,
    });
  } catch (err) {
    if (signal && signal.aborted) return 'aborted';
    connectionLost();
    throw new ApiError(0, String(err && err.message ? err.message : err));
  }
  if (res.status === 401) {
    refuseAccess();
    return unanswered();
  }
  if (!res.ok) throw await errorFrom(res);
  try {
    return await readEvents(res, onEvent, signal);
  } catch (err) {
    if (signal && signal.aborted) return 'aborted';
    connectionLost();
    throw new ApiError(0, String(err && err.message ? err.message : err));
  }
}

export const tutorChat = (cid, body, onEvent, signal) =>
  streamPost(`/api/courses/${enc(cid)}/chat`, body, onEvent, signal);
export const proxyChat = (body, onEvent, signal) => streamPost('/api/chat', body, onEvent, signal);
// A new answer to the session's last learner message, in place of the one after it.
export const regenerateAnswer = (sid, body, onEvent, signal) =>
  streamPost(`/api/sessions/${enc(sid)}/regenerate`, body, onEvent, signal);

// A file's (or any blob's) contents as Base64 without the data-URL prefix.
export function fileToBase64(file) {
  return new Promise((resolve, reject) => {
    const r = new FileReader();
    r.onload = () => {
      const s = String(r.result);
      resolve(s.slice(s.indexOf(',') + 1));
    };
    r.onerror = () => reject(r.error);
    r.readAsDataURL(file);
  });
}
