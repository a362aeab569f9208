// The thumbnail composer (HomilThumbnail): the sermon's cover image — a frame of the sermon or a
// photo, a title with an optional second line over a dark band, and the church's logo — drawn
// on one 1280×720 canvas. The canvas on screen is the image that is saved, so what is shown is
// what is written. It reaches the editor only through the hooks given to init.
const HomilThumbnail = (() => {
  'use strict';

  const WIDTH = 1280;
  const HEIGHT = 720;
  const MARGIN = 64;
  const TEXT_WIDTH = WIDTH - 2 * MARGIN;
  const EMPTY_FILL = '#0E1116';
  const BAND_CLEAR = 'rgba(6, 8, 12, 0)';
  const BAND_DARK = 'rgba(6, 8, 12, 0.82)';
  const FONT_FAMILY = "-apple-system, BlinkMacSystemFont, 'Segoe UI', sans-serif";
  const TITLE_STYLE = { size: 84, weight: 700, colour: '#FFFFFF' };
  const SUBTITLE_STYLE = { size: 40, weight: 500, colour: '#F4B400' };
  const SUBTITLE_OFFSET = 56;
  const MIN_TEXT_SIZE = 28;
  const TEXT_STEP = 4;
  const LOGO_BOX = 128;
  const LOGO_OPACITY = 0.95;
  const ALIGNS = ['bottom', 'top', 'center'];
  const DECODE_LIMIT_MS = 15000;

  const TEXT = {
    start: 'Take a frame or choose a photo to begin.',
    noVideo: 'Load a sermon video first.',
    readingFrame: 'Reading the frame…',
    frameTaken: 'Frame taken from the sermon.',
    usingPhoto: 'Using {}.',
    photoUnreadable: 'That photo could not be read.',
    imageUnreadable: 'That image could not be read.',
    noTranscript: 'Transcribe the sermon first — the title comes from what was said.',
    readingSermon: 'Reading the sermon…',
    titleWritten: 'Title written — edit it if it misses the mark.',
    noPicture: 'Take a frame or choose a photo first.',
    saved: 'Thumbnail saved.',
    saveCancelled: 'Save cancelled.',
  };
  const STATUS_CLASSES = { ok: 'success', warn: 'warning', error: 'error' };

  // ---- Geometry (no canvas) ----

  // The picture scaled to cover the canvas, centred, the overflow cropped.
  function coverRect(pictureWidth, pictureHeight) {
    const scale = Math.max(WIDTH / pictureWidth, HEIGHT / pictureHeight);
    const width = pictureWidth * scale;
    const height = pictureHeight * scale;
    return { scale, x: (WIDTH - width) / 2, y: (HEIGHT - height) / 2, width, height };
  }

  // The band and the two baselines for a title position.
  function bandLayout(align, hasSubtitle) {
    const height = hasSubtitle ? 260 : 200;
    let top;
    let titleBaseline;
    if (align === 'top') {
      top = 0;
      titleBaseline = top + 108;
    } else if (align === 'center') {
      top = (HEIGHT - height) / 2;
      titleBaseline = top + height / 2 + (hasSubtitle ? 0 : 18);
    } else {
      top = HEIGHT - height;
      titleBaseline = top + height - (hasSubtitle ? 96 : 56);
    }
    return { top, height, titleBaseline, subtitleBaseline: titleBaseline + SUBTITLE_OFFSET };
  }

  // The logo fitted into its square, its top-right corner the margin in from the corner.
  function logoRect(logoWidth, logoHeight) {
    const scale = Math.min(LOGO_BOX / logoWidth, LOGO_BOX / logoHeight);
    const width = logoWidth * scale;
    const height = logoHeight * scale;
    return { x: WIDTH - MARGIN - width, y: MARGIN, width, height };
  }

  function fontFor(size, weight) {
    return `${weight} ${size}px ${FONT_FAMILY}`;
  }

  // Steps the size down until the text fits; 28 is the floor even when it is still too wide.
  function fitText(ctx, text, size, weight) {
    let current = size;
    while (current > MIN_TEXT_SIZE) {
      ctx.font = fontFor(current, weight);
      if (ctx.measureText(text).width <= TEXT_WIDTH) break;
      current -= TEXT_STEP;
    }
    return current;
  }

  // The file name offered when saving: letters, digits, "-", "_" and spaces survive, and each
  // run of white space becomes one "_".
  function suggestedFileName(title, projectTitle) {
    const typed = String(title || '').trim();
    const fallback = String(projectTitle || '').trim();
    const base = (typed || fallback || 'Thumbnail').trim();
    const name = base.replace(/[^A-Za-z0-9_\- ]/g, '').replace(/\s+/g, '_');
    return name || 'Thumbnail';
  }

  function imageSize(image) {
    if (!image) return null;
    const width = image.naturalWidth || image.videoWidth || image.width || 0;
    const height = image.naturalHeight || image.videoHeight || image.height || 0;
    return width > 0 && height > 0 ? { width, height } : null;
  }

  const { imageDataUrlComplete, decodeImage } = HomilImage;

  const INERT = Object.freeze({
    videoChanged() {},
    redraw() {},
    imageData() { return null; },
    state() { return null; },
    setState() {},
  });

  function init(hooks) {
    const canvas = document.getElementById('thumbCanvas');
    if (!canvas || typeof canvas.getContext !== 'function') return INERT;
    const ctx = canvas.getContext('2d');
    if (!ctx) return INERT;
    canvas.width = WIDTH;
    canvas.height = HEIGHT;
    const hook = hooks || {};
    const call = (name, fallback) => {
      try {
        return typeof hook[name] === 'function' ? hook[name]() : fallback;
      } catch (_) {
        return fallback;
      }
    };

    const el = (id) => document.getElementById(id);
    const titleInput = el('thumbTitleInput');
    const subtitleInput = el('thumbSubtitleInput');
    const alignSelect = el('thumbAlignSelect');
    const statusLine = el('thumbnailStatus');
    const grabButton = el('btnThumbGrab');
    const photoInput = el('thumbPhotoInput');
    const titleButton = el('btnThumbSuggestTitle');
    const saveButton = el('btnThumbSave');

    let picture = null;
    let busy = false;
    // Each adoption and each grab carries a number: an answer that a newer one overtook, or
    // that belongs to a video no longer loaded, is dropped.
    let adoptSequence = 0;
    let videoSequence = 0;

    function setStatus(text, look) {
      if (!statusLine) return;
      statusLine.textContent = text;
      statusLine.classList.remove('success', 'warning', 'error');
      const cls = STATUS_CLASSES[look];
      if (cls) statusLine.classList.add(cls);
      statusLine.dataset.look = look || 'plain';
    }

    function setBusy(value) {
      busy = !!value;
      for (const button of [grabButton, titleButton, saveButton]) if (button) button.disabled = busy;
      const section = el('thumbnailSection');
      if (section) section.classList.toggle('thumb-busy', busy);
    }

    function words() {
      return {
        title: titleInput ? titleInput.value.trim() : '',
        subtitle: subtitleInput ? subtitleInput.value.trim() : '',
        align: alignSelect && ALIGNS.includes(alignSelect.value) ? alignSelect.value : 'bottom',
      };
    }

    function drawPicture() {
      const size = imageSize(picture);
      if (!size) {
        ctx.fillStyle = EMPTY_FILL;
        ctx.fillRect(0, 0, WIDTH, HEIGHT);
        return;
      }
      const r = coverRect(size.width, size.height);
      ctx.drawImage(picture, r.x, r.y, r.width, r.height);
    }

    function drawBand(layout, align) {
      const gradient = ctx.createLinearGradient(0, layout.top, 0, layout.top + layout.height);
      if (align === 'top') {
        gradient.addColorStop(0, BAND_DARK);
        gradient.addColorStop(1, BAND_CLEAR);
      } else if (align === 'center') {
        gradient.addColorStop(0, BAND_CLEAR);
        gradient.addColorStop(0.5, BAND_DARK);
        gradient.addColorStop(1, BAND_CLEAR);
      } else {
        gradient.addColorStop(0, BAND_CLEAR);
        gradient.addColorStop(1, BAND_DARK);
      }
      ctx.fillStyle = gradient;
      ctx.fillRect(0, layout.top, WIDTH, layout.height);
    }

    function drawLine(text, style, baseline) {
      const size = fitText(ctx, text, style.size, style.weight);
      ctx.font = fontFor(size, style.weight);
      ctx.fillStyle = style.colour;
      ctx.fillText(text, MARGIN, baseline);
    }

    function drawLogo() {
      const logo = call('logoImage', null);
      const size = imageSize(logo);
      if (!size) return;
      const r = logoRect(size.width, size.height);
      ctx.save();
      ctx.globalAlpha = LOGO_OPACITY;
      try {
        ctx.drawImage(logo, r.x, r.y, r.width, r.height);
      } catch (_) {
        // A logo that cannot be drawn (still decoding, broken) leaves the rest of the picture.
      }
      ctx.restore();
    }

    function render() {
      ctx.save();
      ctx.clearRect(0, 0, WIDTH, HEIGHT);
      drawPicture();
      const { title, subtitle, align } = words();
      if (title || subtitle) {
        const layout = bandLayout(align, !!subtitle);
        drawBand(layout, align);
        ctx.textAlign = 'left';
        ctx.textBaseline = 'alphabetic';
        if (title) drawLine(title, TITLE_STYLE, layout.titleBaseline);
        if (subtitle) drawLine(subtitle, SUBTITLE_STYLE, layout.subtitleBaseline);
      }
      ctx.restore();
      drawLogo();
    }

    // Decodes a data URL; once decoded it becomes the picture. A picture that cannot be decoded
    // keeps the previous one. The engine fires load for a truncated file too (and would draw it
    // blank), so only a whole file whose decode() succeeds counts.
    async function adoptPicture(dataUrl, message) {
      const sequence = ++adoptSequence;
      let decoded = false;
      const image = new Image();
      if (typeof dataUrl === 'string' && imageDataUrlComplete(dataUrl)) {
        image.src = dataUrl;
        try {
          await decodeImage(image, DECODE_LIMIT_MS);
          decoded = !!imageSize(image);
        } catch (_) {
          decoded = false;
        }
      }
      if (sequence !== adoptSequence) return false;
      if (!decoded) {
        setStatus(TEXT.imageUnreadable, 'error');
        return false;
      }
      picture = image;
      render();
      setStatus(message, 'ok');
      return true;
    }

    async function takeFrame() {
      const path = call('sourcePath', '');
      if (!path) {
        setStatus(TEXT.noVideo, 'warn');
        return;
      }
      if (busy) return;
      const forVideo = videoSequence;
      setBusy(true);
      setStatus(TEXT.readingFrame);
      try {
        const time = Number(call('currentTime', 0)) || 0;
        const dataUrl = await HomilBackend.grabFrame(path, time);
        // A frame of a video that has since been replaced is not this video's picture.
        if (forVideo === videoSequence) await adoptPicture(dataUrl, TEXT.frameTaken);
      } catch (e) {
        setStatus(errorText(e), 'error');
      } finally {
        setBusy(false);
      }
    }

    function usePhoto(file) {
      if (!file) return;
      const reader = new FileReader();
      reader.onload = () => {
        if (typeof reader.result !== 'string') {
          setStatus(TEXT.photoUnreadable, 'error');
          return;
        }
        adoptPicture(reader.result, TEXT.usingPhoto.replace('{}', file.name));
      };
      reader.onerror = () => setStatus(TEXT.photoUnreadable, 'error');
      try {
        reader.readAsDataURL(file);
      } catch (_) {
        setStatus(TEXT.photoUnreadable, 'error');
      }
    }

    async function writeTitle() {
      const transcript = call('transcript', null);
      if (!transcript) {
        setStatus(TEXT.noTranscript, 'warn');
        return;
      }
      if (busy) return;
      setBusy(true);
      setStatus(TEXT.readingSermon);
      try {
        const title = await HomilBackend.suggestTitle(transcript);
        // As if typed: the composer redraws, and the editor hears that the words changed.
        if (titleInput) {
          titleInput.value = String(title);
          titleInput.dispatchEvent(new Event('input', { bubbles: true }));
        } else {
          render();
        }
        setStatus(TEXT.titleWritten, 'ok');
      } catch (e) {
        setStatus(errorText(e), 'error');
      } finally {
        setBusy(false);
      }
    }

    async function saveThumbnail() {
      if (!picture) {
        setStatus(TEXT.noPicture, 'warn');
        return;
      }
      if (busy) return;
      const name = suggestedFileName(titleInput ? titleInput.value : '', call('title', ''));
      try {
        const path = await HomilBackend.saveImage(canvas.toDataURL('image/png'), name);
        if (path) setStatus(TEXT.saved, 'ok');
        else setStatus(TEXT.saveCancelled);
      } catch (e) {
        setStatus(errorText(e), 'error');
      }
    }

    if (grabButton) grabButton.addEventListener('click', takeFrame);
    if (titleButton) titleButton.addEventListener('click', writeTitle);
    if (saveButton) saveButton.addEventListener('click', saveThumbnail);
    if (photoInput) {
      photoInput.addEventListener('change', () => {
        const file = photoInput.files && photoInput.files[0];
        // The same file chosen again must still arrive as a change.
        photoInput.value = '';
        usePhoto(file);
      });
    }
    for (const input of [titleInput, subtitleInput]) if (input) input.addEventListener('input', render);
    if (alignSelect) alignSelect.addEventListener('change', render);

    setStatus(TEXT.start);
    render();

    return {
      videoChanged() {
        videoSequence += 1;
        adoptSequence += 1;
        picture = null;
        render();
        setStatus(TEXT.start);
      },
      redraw: render,
      imageData() {
        return picture ? canvas.toDataURL('image/png') : null;
      },
      state() {
        return {
          title: titleInput ? titleInput.value : '',
          subtitle: subtitleInput ? subtitleInput.value : '',
          align: alignSelect ? alignSelect.value : 'bottom',
        };
      },
      setState(saved) {
        if (!saved || typeof saved !== 'object') return;
        if (typeof saved.title === 'string' && titleInput) titleInput.value = saved.title;
        if (typeof saved.subtitle === 'string' && subtitleInput) subtitleInput.value = saved.subtitle;
        if (ALIGNS.includes(saved.align) && alignSelect) alignSelect.value = saved.align;
        render();
      },
    };
  }

  function errorText(e) {
    if (e && typeof e.message === 'string') return e.message;
    return String(e);
  }

  // The composer's interface: the inert one's members, each there in the live one too.
  return { init, members: Object.freeze(Object.keys(INERT)) };
})();
