// Loads the third-party libraries from static/vendor/. Each one may be missing
// (setup not run, a file failed to load): the page then falls back to escaped
// plain text and tables instead of breaking.

const libs = { marked: null, purify: null, katex: null, Chart: null };

async function tryImport(path) {
  try {
    return await import(path);
  } catch (err) {
    console.warn(`library not available: ${path}`, err && err.message);
    return null;
  }
}

export const ready = (async () => {
  const [marked, purify, katex, chart] = await Promise.all([
    tryImport('../vendor/marked.esm.js'),
    tryImport('../vendor/purify.es.js'),
    tryImport('../vendor/katex.esm.js'),
    tryImport('../vendor/chart.umd.js'),
  ]);
  libs.marked = marked && marked.Marked ? marked : null;
  libs.purify = purify && purify.default && purify.default.sanitize ? purify.default : null;
  libs.katex = katex && katex.default && katex.default.renderToString ? katex.default : null;
  libs.Chart = (chart && chart.default) || globalThis.Chart || null;
  return libs;
})();

export default libs;
