// Saving an exported file: through the desktop window's save dialog when the page
// runs inside it, otherwise as an ordinary browser download.
import { toast } from './ui.js';
import { t } from './i18n.js';
import { fileToBase64 as blobToBase64 } from './api.js';

function bridge() {
  const b = window.tessaroDesktop;
  return b && typeof b.save_file === 'function' ? b : null;
}

// Resolves {how: 'desktop', path} when saved through the dialog, {how: 'desktop',
// path: null} when the learner cancelled, or {how: 'download', filename}.
export async function saveFile(filename, blob) {
  const b = bridge();
  if (b) {
    const path = await b.save_file(filename, await blobToBase64(blob));
    return { how: 'desktop', path: path || null };
  }
  const url = URL.createObjectURL(blob);
  const a = document.createElement('a');
  a.href = url;
  a.download = filename;
  a.style.display = 'none';
  document.body.appendChild(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(url), 60000);
  return { how: 'download', filename };
}

// A file name made from a stored title: no path separators or reserved characters.
export function safeFileName(name, fallback) {
  const s = String(name || '').replace(/[\\/:*?"<>|\u0000-\u001f]+/g, '_').trim().slice(0, 80);
  return s || fallback;
}

// Tells the learner where the file went.
export function reportSaved(r) {
  if (r.how === 'desktop') {
    if (r.path) toast(t('save.savedTo', r.path), 'ok', 8000);
    else toast(t('save.cancelled'), 'info');
  } else {
    toast(t('save.downloaded', r.filename), 'ok', 6000);
  }
}
