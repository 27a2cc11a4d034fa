// Textbooks of a course: the book list, uploads by picker or drag-and-drop with
// progress, the chapter list, and course bundles.
import { h, mount, toast, busy, fileInput } from '../ui.js';
import { t } from '../i18n.js';
import { api, uploadResource, fileToBase64, newUploadId } from '../api.js';
import { saveFile, safeFileName, reportSaved } from '../save.js';
import { importBundle } from './courses.js';
import { showBooks } from './books.js';
import { errorBlock, NO_TEXT } from '../errors_explained.js';

const ACCEPT = ['pdf', 'txt', 'md', 'markdown'];
const MAX_BYTES = 62914560;
const PARALLEL = 2;

export async function renderResources(body, ctx) {
  const input = fileInput({ id: 'upload-input', multiple: true, accept: ACCEPT.map((e) => `.${e}`).join(','), 'aria-label': t('res.dropLabel') });
  const pick = h('button', { type: 'button', onclick: () => input.click() }, t('res.pick'));
  // A labelled group for dropping onto; its button is the keyboard's way in (a zone
  // that were a button itself would hold a button inside a button).
  const drop = h('div.dropzone', { role: 'group', 'aria-label': t('res.dropLabel') },
    h('p', t('res.drop')),
    h('p.hint', t('res.types')),
    pick);
  const uploads = h('ul.uploads', { 'aria-live': 'polite' });
  const chaptersBox = h('div.chapters');
  const booksBox = h('div.books', { 'aria-busy': 'true' }, t('common.loading'));
  const withBooks = h('input#with-books', { type: 'checkbox' });
  const exportBtn = h('button.secondary', { type: 'button' }, t('res.export'));
  const importInput = fileInput({ accept: '.tutorbundle,.zip', 'aria-label': t('courses.import') });
  const importBtn = h('button.secondary', { type: 'button', onclick: () => importInput.click() }, t('courses.import'));
  importInput.addEventListener('change', () => importBundle(importInput, importBtn, ctx));

  const update = () => refresh({ chaptersBox, booksBox }, ctx);
  const queue = (files) => startUploads([...files], uploads, ctx, update);
  input.addEventListener('change', () => {
    queue(input.files);
    input.value = '';
  });
  drop.addEventListener('dragover', (e) => {
    e.preventDefault();
    drop.classList.add('over');
  });
  drop.addEventListener('dragleave', () => drop.classList.remove('over'));
  drop.addEventListener('drop', (e) => {
    e.preventDefault();
    drop.classList.remove('over');
    if (e.dataTransfer && e.dataTransfer.files.length) queue(e.dataTransfer.files);
  });
  exportBtn.addEventListener('click', () => busy(exportBtn, () => exportCourse(ctx, withBooks.checked)));

  mount(body,
    h('div.two-col',
      h('div.stack',
        h('section.panel', { 'aria-labelledby': 'books-title' },
          h('h2#books-title', t('res.books')), booksBox),
        h('section.panel', { 'aria-labelledby': 'up-title' },
          h('h2#up-title', t('res.upload')), drop, input, uploads)),
      h('section.panel', { 'aria-labelledby': 'ch-title' },
        h('h2#ch-title', t('res.chapters')), chaptersBox,
        h('h2', t('res.bundle')),
        h('p.hint', t('res.bundleHint')),
        h('label.check', withBooks, t('res.withBooks')),
        h('div.actions', exportBtn, importBtn, importInput))));
  // A file dropped beside the drop zone would otherwise make the window open that file
  // in place of the app.
  const stopDrop = (e) => e.preventDefault();
  window.addEventListener('dragover', stopDrop);
  window.addEventListener('drop', stopDrop);
  ctx.onLeave(() => {
    window.removeEventListener('dragover', stopDrop);
    window.removeEventListener('drop', stopDrop);
  });
  showChapters(chaptersBox, ctx.detail.chapters || []);
  await loadBooks(booksBox, ctx, update);
}

async function loadBooks(box, ctx, onDeleted) {
  try {
    const { resources } = await api.resources(ctx.cid);
    box.removeAttribute('aria-busy');
    showBooks(box, resources || [], ctx, onDeleted);
  } catch (err) {
    box.removeAttribute('aria-busy');
    mount(box, h('p.error', t('error.load'), ' ', err.message));
  }
}

function showChapters(box, chapters) {
  if (!chapters.length) {
    mount(box, h('p.empty', t('res.noChapters')));
    return;
  }
  // A long list scrolls on its own, so the keyboard can reach it.
  mount(box, h('ol.chapter-list', { tabindex: '0', 'aria-labelledby': 'ch-title' }, chapters.map((c) => h('li', c))));
}

// After an upload or a deletion: the books, the chapters and the counts in the heading.
async function refresh({ chaptersBox, booksBox }, ctx) {
  try {
    const detail = await api.course(ctx.cid);
    showChapters(chaptersBox, detail.chapters || []);
    const counts = document.querySelector('.course-head .meta .counts');
    if (counts) counts.textContent = t('course.counts', detail.resources ?? 0, detail.chunks ?? 0, (detail.chapters || []).length);
  } catch (err) {
    toast(err.message, 'error');
  }
  await loadBooks(booksBox, ctx, () => refresh({ chaptersBox, booksBox }, ctx));
}

function startUploads(files, list, ctx, onAllDone) {
  if (!files.length) return;
  const jobs = files.map((file) => {
    const bar = h('progress', { max: '100', value: '0', 'aria-label': file.name });
    const state = h('div.state', t('res.waiting'));
    const cancel = h('button.small.secondary.cancel-upload', { type: 'button', hidden: true, 'aria-label': t('res.cancelLabel', file.name) },
      t('res.cancel'));
    const row = h('li.upload', h('span.name', file.name), bar, state, cancel);
    return { file, bar, state, cancel, row };
  });
  list.prepend(...jobs.map((j) => j.row));
  let next = 0;
  let running = 0;
  const pump = () => {
    while (running < PARALLEL && next < jobs.length) {
      const job = jobs[next++];
      running++;
      uploadOne(job, ctx).finally(() => {
        running--;
        if (next >= jobs.length && running === 0) onAllDone();
        else pump();
      });
    }
  };
  pump();
}

// "about 2 min left" from the server's estimate; "" while it has none.
function timeLeft(seconds) {
  if (seconds == null) return '';
  const s = Math.max(1, Math.ceil(seconds));
  return t('res.timeLeft', s < 60 ? t('res.seconds', s) : t('res.minutes', Math.ceil(s / 60)));
}

// The server's progress of an upload it has received: pages read, then pages
// recognised by OCR with the time left, then indexing.
function showProgress(p, bar, state) {
  if ((p.stage === 'reading' || p.stage === 'recognising') && p.pages_total > 0) {
    bar.max = p.pages_total;
    bar.value = p.pages_done;
    const parts = [p.stage === 'reading' ? t('res.readingPages', p.pages_done, p.pages_total)
      : t('res.recognising', p.pages_done, p.pages_total)];
    if (p.stage === 'recognising') {
      parts.push(timeLeft(p.seconds_left));
      if (p.recognised) parts.push(t('res.recognised', p.recognised));
      if (p.skipped) parts.push(t('res.skippedPages', p.skipped));
    }
    state.textContent = parts.filter(Boolean).join(' · ');
  } else if (p.stage === 'indexing') {
    bar.removeAttribute('value');
    state.textContent = t('res.indexing');
  }
}

async function uploadOne({ file, bar, state, cancel, row }, ctx) {
  const ext = file.name.includes('.') ? file.name.split('.').pop().toLowerCase() : '';
  // The page's own refusals are plain already; the server's are explained.
  const fail = (msg) => {
    row.classList.add('failed');
    bar.value = 0;
    if (typeof msg === 'string') state.textContent = msg;
    else state.replaceChildren(errorBlock(msg, { where: 'upload' }));
  };
  if (!ACCEPT.includes(ext)) return fail(t('res.badType', ext || '—'));
  if (file.size > MAX_BYTES) return fail(t('res.tooBig'));
  const uploadId = newUploadId();
  const xhrOut = {};
  let cancelled = false;
  let polling = false;
  cancel.hidden = false;
  cancel.onclick = async () => {
    cancelled = true;
    cancel.disabled = true;
    state.textContent = t('res.cancelling');
    try {
      await api.cancelUpload(uploadId);
    } catch {
      // Not (or no longer) known to the server: stop the request itself.
      if (xhrOut.xhr) xhrOut.xhr.abort();
    }
  };
  const poll = async () => {
    if (!polling) return;
    try {
      const p = await api.uploadStatus(uploadId);
      if (polling && !cancelled) showProgress(p, bar, state);
    } catch {
      // The next poll may find it; the upload's own answer ends the polling.
    }
    if (polling) setTimeout(poll, 500);
  };
  try {
    state.textContent = t('res.reading');
    const data = await fileToBase64(file);
    if (cancelled) throw new Error('cancelled');
    state.textContent = t('res.uploading', 0);
    const r = await uploadResource(ctx.cid, file.name, data, {
      uploadId,
      xhrOut,
      onProgress: (f) => {
        if (cancelled) return;
        bar.value = Math.round(f * 100);
        state.textContent = t('res.uploading', Math.round(f * 100));
      },
      onSent: () => {
        if (cancelled) return;
        bar.removeAttribute('value');
        state.textContent = t('res.indexing');
        polling = true;
        setTimeout(poll, 300);
      },
    });
    polling = false;
    cancel.hidden = true;
    bar.max = 100;
    bar.value = 100;
    if (r.warning) {
      row.classList.add('warning');
      state.replaceChildren(errorBlock({ status: 200, code: NO_TEXT, message: r.warning }, { where: 'upload' }));
    } else {
      row.classList.add('done');
      state.textContent = t('res.stored', r.chunks);
    }
  } catch (err) {
    polling = false;
    cancel.hidden = true;
    if (cancelled) {
      row.classList.add('cancelled');
      bar.value = 0;
      state.textContent = t('res.cancelled');
    } else {
      fail(err);
    }
  }
}

async function exportCourse(ctx, withBooks) {
  try {
    const blob = await api.exportCourse(ctx.cid, withBooks);
    const name = `${safeFileName(ctx.course.name, 'course')}.tutorbundle`;
    reportSaved(await saveFile(name, blob));
  } catch (err) {
    toast(err.message, 'error');
  }
}
