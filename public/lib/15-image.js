// Image files arriving as data URLs: whether one is whole, and decoding with a time limit.
// No page access: the image to decode is handed in.
const HomilImage = (() => {
'use strict';

// Whether a base64 image data URL holds the whole file: a PNG ends with its IEND chunk, a JPEG
// with its end-of-image marker, a WebP is as long as its RIFF header says. The engine decodes a
// file cut short (a copy still in progress) without complaint, as far as it goes.
function imageDataUrlComplete(dataUrl) {
  const head = /^data:([^;,]+)((?:;[^;,]*)*),/.exec(dataUrl);
  if (!head) return false;
  if (!/;base64/i.test(head[2])) return true;
  const body = dataUrl.slice(head[0].length).replace(/\s+/g, '');
  try {
    const first = atob(body.slice(0, 16));
    const last = atob(body.slice(Math.max(0, body.length - 1368 - (body.length % 4))));
    const type = head[1].toLowerCase();
    if (type === 'image/png') return last.endsWith('IEND\xAE\x42\x60\x82');
    if (type === 'image/jpeg' || type === 'image/jpg') return last.includes('\xFF\xD9');
    if (type === 'image/webp' && first.startsWith('RIFF')) {
      const size = (first.charCodeAt(4) | (first.charCodeAt(5) << 8) | (first.charCodeAt(6) << 16)) +
        first.charCodeAt(7) * 16777216;
      const padding = body.endsWith('==') ? 2 : body.endsWith('=') ? 1 : 0;
      return (body.length / 4) * 3 - padding >= size + 8;
    }
    return true;
  } catch (_) {
    return false;
  }
}

// decode(), given up on after a while: a broken file must not leave the adoption waiting.
function decodeImage(image, ms) {
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error('decode timed out')), ms);
    image.decode().then(() => {
      clearTimeout(timer);
      resolve();
    }, (e) => {
      clearTimeout(timer);
      reject(e);
    });
  });
}

return Object.freeze({ imageDataUrlComplete, decodeImage });
})();
