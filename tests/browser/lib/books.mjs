// Real textbooks for the reader's tests, taken from Debian packages: R-intro.pdf
// (r-doc-pdf) and lshort-zh-cn.pdf (texlive-lang-chinese). Both carry page labels.
// They are fetched once with `apt-get download` into a cache outside the tree
// ($TESSARO_BOOK_CACHE, default ~/.cache/tessaro-test-books); without apt or the
// network the tests that need them are skipped, with the reason.
import { test } from 'node:test';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';

const cache = process.env.TESSARO_BOOK_CACHE || path.join(os.homedir(), '.cache', 'tessaro-test-books');
const BIG = 120 * 1024 * 1024; // a package larger than this is not fetched for a test

export const BOOKS = {
  'R-intro.pdf': { pkg: 'r-doc-pdf', member: './usr/share/R/doc/manual/R-intro.pdf' },
  'lshort-zh-cn.pdf': { pkg: 'texlive-lang-chinese', member: './usr/share/doc/texlive-doc/latex/lshort-chinese/lshort-zh-cn.pdf' },
};

function run(cmd, args, opts = {}) {
  return execFileSync(cmd, args, { stdio: ['ignore', 'pipe', 'pipe'], timeout: 300000, ...opts }).toString();
}

// The book's bytes, or {skip: reason}.
export function book(name) {
  const { pkg, member } = BOOKS[name];
  const file = path.join(cache, name);
  if (existsSync(file)) return { bytes: readFileSync(file) };
  try {
    mkdirSync(cache, { recursive: true });
    const size = Number((run('apt-cache', ['show', '--no-all-versions', pkg]).match(/^Size: (\d+)/m) || [])[1]);
    if (!size) return { skip: `${pkg} is not known to apt` };
    if (size > BIG) return { skip: `${pkg} is ${Math.round(size / 1048576)} MB, too big to fetch for a test` };
    let deb = readdirSync(cache).find((f) => f.startsWith(`${pkg}_`) && f.endsWith('.deb'));
    if (!deb) {
      run('apt-get', ['download', pkg], { cwd: cache });
      deb = readdirSync(cache).find((f) => f.startsWith(`${pkg}_`) && f.endsWith('.deb'));
    }
    if (!deb) return { skip: `apt-get download ${pkg} gave no package` };
    // Only the one file is unpacked: the packages hold far more.
    const out = path.join(cache, `${pkg}.x`);
    mkdirSync(out, { recursive: true });
    run('sh', ['-c', 'dpkg-deb --fsys-tarfile "$1" | tar -x -C "$2" "$3"', 'sh', path.join(cache, deb), out, member]);
    const got = path.join(out, member);
    if (!existsSync(got)) return { skip: `${pkg} has no ${member}` };
    const bytes = readFileSync(got);
    execFileSync('cp', [got, file]);
    rmSync(out, { recursive: true, force: true });
    rmSync(path.join(cache, deb), { force: true });
    return { bytes };
  } catch (err) {
    return { skip: `could not fetch ${pkg}: ${String(err.stderr || err.message).trim().split('\n').pop()}` };
  }
}

// A test that skips, with the reason, when the books could not be had; `reason()` is
// that reason (null when they are there), known once the file's `before` has run.
export const testWithBooks = (reason) => (name, fn) => test(name, async (t) => {
  const why = reason();
  if (why) {
    t.skip(why);
    return;
  }
  await fn(t);
});

// Why the books cannot be had, or null when both are there.
export function booksMissing() {
  return Object.keys(BOOKS).map((name) => book(name).skip).filter(Boolean).join('; ') || null;
}

// A course of `env` (harness setup) holding both books: {cid, stored}, where stored maps
// each file name to what the upload answered.
export async function twoBookCourse(env, courseName = 'R 与 LaTeX') {
  const cid = await env.course(courseName);
  const stored = {};
  for (const name of Object.keys(BOOKS)) {
    const { bytes } = book(name);
    stored[name] = await env.server.post(`/api/courses/${cid}/resources`, { filename: name, data: bytes.toString('base64') });
  }
  return { cid, stored };
}
