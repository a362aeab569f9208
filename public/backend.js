// The host adapter: the page's one way to the host. The editor, the AI panel and the thumbnail
// composer call only the methods of `HomilBackend`; every difference between the desktop app and
// a page opened in an ordinary browser lives here.
//
// Every command method answers a promise; a failure is an Error whose message can be shown to
// the user as it is. HomilBackend is an ordinary object and its methods call each other through
// it, so a wrapped method is seen by the others too.
const HomilBackend = (() => {
  'use strict';

  // The text of a rejection: the value itself when it is text, else its own message, else the
  // value as text.
  function rejectionText(value) {
    if (typeof value === 'string') return value;
    if (value !== null && value !== undefined && value.message !== undefined && value.message !== null) {
      return String(value.message);
    }
    try {
      return String(value);
    } catch (_) {
      return Object.prototype.toString.call(value);
    }
  }

  function failure(message) {
    return Promise.reject(new Error(message));
  }

  // ------------------------------------------------------------------------------------------
  // Desktop: the native commands and events, over the shell's bridge
  // ------------------------------------------------------------------------------------------

  function desktopAdapter(bridge) {
    // Every export started here and not yet ended, each followed on its own until its final
    // event: several may render side by side, and each caller hears of its own.
    const followedExports = new Set();

    // The web-view URL of a file on disk.
    const assetUrl = (path) => api._bridge.convertFileSrc(path);
    // Proxy answers so far: each answer's filmstrip pictures get URLs of their own (see
    // prepareProxy).
    let proxyAnswers = 0;

    const api = {
      isDesktop: true,
      canPickFile: true,
      aiAvailable: true,

      // The bridge (invoke, convertFileSrc, listen); looked up at each use.
      _bridge: bridge,

      async _invoke(command, args) {
        try {
          return await api._bridge.invoke(command, args);
        } catch (e) {
          throw new Error(rejectionText(e));
        }
      },

      // Listens to a native event; the unsubscribe function works at once, also before the
      // listener is registered (it is then detached as soon as registration completes).
      _subscribe(name, fn) {
        let stopped = false;
        let detach = null;
        const registered = new Promise((resolve) => resolve(api._bridge.listen(name, (payload) => {
          if (!stopped) fn(payload);
        })));
        registered.then((d) => {
          if (typeof d !== 'function') return;
          if (stopped) d();
          else detach = d;
        }, () => {
          // A listener that cannot be registered delivers nothing; there is no one to tell.
        });
        return () => {
          if (stopped) return;
          stopped = true;
          if (detach) {
            const d = detach;
            detach = null;
            d();
          }
        };
      },

      ffmpegAvailable() {
        return api._invoke('ffmpeg_available', {});
      },

      async pickVideo() {
        const info = await api._invoke('pick_video', {});
        if (info === null || info === undefined) return null;
        return { path: info.path, filename: info.filename, mediaUrl: assetUrl(info.path) };
      },

      async pickMedia(kind) {
        const info = await api._invoke('pick_media', { kind });
        if (info === null || info === undefined) return null;
        return { path: info.path, filename: info.filename, duration: info.duration };
      },

      uploadFile() {
        return failure('The desktop app opens files in place — use Open Video instead');
      },

      async loadLocal(path) {
        const info = await api._invoke('load_local', { path });
        return { path: info.path, filename: info.filename, mediaUrl: assetUrl(info.path) };
      },

      // A recording copied over an earlier one gets a new filmstrip under the same file names,
      // and the web view shows whatever picture it once showed for a URL, whatever the server
      // says about caching; so the pictures of each answer are asked for under a query of their
      // own, which the asset server ignores. (The video element fetches its URL anew.)
      async prepareProxy(path) {
        const info = await api._invoke('prepare_proxy', { path });
        const thumbnails = Array.isArray(info.thumbnails) ? info.thumbnails : [];
        const answer = ++proxyAnswers;
        return {
          proxyUrl: assetUrl(info.proxyPath),
          thumbnails: thumbnails.map((p) => `${assetUrl(p)}?v=${answer}`),
        };
      },

      bibleLookup(reference, translation) {
        return api._invoke('bible_lookup', { reference, translation });
      },

      // Follows this export until it ends, whatever other exports start or end meanwhile: its
      // events are told from theirs by its job id. The listeners are registered before
      // start_export is sent, so a render that ends before the command answers still reaches
      // onDone; events that come before the id is known wait until it is. Answers null, following
      // nothing, when start_export started no render (the user kept the file already there).
      async startExport(payload, handlers) {
        const h = handlers || {};
        const follow = { handlers: h, jobId: null, early: [], detachers: [], ended: false };
        const end = () => {
          if (follow.ended) return;
          follow.ended = true;
          followedExports.delete(follow);
          const detachers = follow.detachers;
          follow.detachers = [];
          follow.early = [];
          for (const detach of detachers) detach();
        };
        follow.end = end;
        followedExports.add(follow);
        const call = (fn, value) => {
          if (typeof fn === 'function') fn(value);
        };
        // Delivers an event of this export, or keeps it until the job id tells whose it is.
        const hold = (event, deliver) => {
          if (follow.ended || !event || typeof event !== 'object') return;
          if (follow.jobId === null) follow.early.push([event, deliver]);
          else if (event.jobId === follow.jobId) deliver();
        };
        const routes = [
          ['export-progress', (event) => hold(event, () => call(h.onProgress, event.progress))],
          ['export-done', (event) => hold(event, () => {
            end();
            call(h.onDone, { outputPath: event.outputPath });
          })],
          ['export-failed', (event) => hold(event, () => {
            end();
            call(h.onFailed, event.error);
          })],
        ];
        try {
          await Promise.all(routes.map(([name, fn]) => new Promise((resolve) => resolve(api._bridge.listen(name, fn)))
            .then((detach) => {
              if (typeof detach !== 'function') return;
              // Let go of while registering: this listener is not kept.
              if (follow.ended) detach();
              else follow.detachers.push(detach);
            })));
        } catch (e) {
          end();
          throw new Error(rejectionText(e));
        }
        let jobId;
        try {
          jobId = await api._invoke('start_export', { request: payload });
        } catch (e) {
          end();
          throw e;
        }
        if (jobId === null || jobId === undefined) {
          end();
          return null;
        }
        if (follow.ended) return jobId;
        follow.jobId = jobId;
        const early = follow.early;
        follow.early = [];
        for (const [event, deliver] of early) {
          if (follow.ended) break;
          if (event.jobId === jobId) deliver();
        }
        return jobId;
      },

      // Stops following the export started with these handlers (every export, given none); the
      // renders themselves run on.
      cancelExport(handlers) {
        for (const follow of [...followedExports]) {
          if (handlers === undefined || follow.handlers === handlers) follow.end();
        }
      },

      deliverExport(result) {
        return api._invoke('reveal_export', { path: result ? result.outputPath : undefined });
      },

      setUnsavedChanges(dirty) {
        return api._invoke('set_unsaved_changes', { dirty }).then(() => null, () => null);
      },

      // Null when no MP3 was written: the user kept the file already there.
      async exportAudio(payload) {
        const outputPath = await api._invoke('export_audio', payload);
        if (outputPath === null || outputPath === undefined) return null;
        return { outputPath };
      },

      publishDir(name, base) {
        return api._invoke('publish_dir', { name, base: base === undefined || base === null || base === '' ? null : base });
      },

      pickFolder() {
        return api._invoke('pick_export_folder', {});
      },

      writeFile(path, contents, pngBase64) {
        return api._invoke('write_file', {
          path,
          contents: contents === undefined || contents === null ? '' : contents,
          pngBase64: pngBase64 === undefined || pngBase64 === null ? null : pngBase64,
        });
      },

      async saveProject(contents, suggestedName) {
        const path = await api._invoke('save_project', { contents, suggestedName: suggestedName || 'Sermon' });
        return path === null || path === undefined ? null : { path };
      },

      openProject() {
        return api._invoke('open_project', {});
      },

      async transcriptionStatus() {
        const [settings, whisper] = await Promise.all([
          api._invoke('get_settings', {}),
          api._invoke('whisper_status', {}),
        ]);
        return { settings, whisper };
      },

      saveTranscriptionSettings(settings) {
        return api._invoke('save_settings', { settings });
      },

      setGeminiKey(key) {
        return api._invoke('set_gemini_key', { key });
      },

      downloadModel(name) {
        return api._invoke('download_model', { name });
      },

      cachedTranscript(path) {
        return api._invoke('cached_transcript', { path });
      },

      saveTranscript(transcript) {
        return api._invoke('save_transcript', { transcript });
      },

      grabFrame(sourcePath, time) {
        return api._invoke('grab_frame', { sourcePath, time });
      },

      suggestTitle(transcript) {
        return api._invoke('suggest_title', { transcript });
      },

      saveImage(pngBase64, suggestedName) {
        return api._invoke('save_image', { pngBase64, suggestedName });
      },

      forgetTranscript(path) {
        return api._invoke('forget_transcript', { path });
      },

      async transcribe(path) {
        const { settings } = await api.transcriptionStatus();
        if (settings && settings.engine === 'gemini') return api._invoke('transcribe_cloud', { path });
        return api._invoke('transcribe_local', { path, model: settings ? settings.whisperModel : undefined });
      },

      detectScriptures(transcript, translation) {
        return api._invoke('detect_scriptures', { transcript, translation });
      },

      suggestEdits(transcript, compilations) {
        return api._invoke('suggest_edits', { transcript, compilations: !!compilations });
      },

      generateBlog(transcript) {
        return api._invoke('generate_blog', { transcript });
      },

      async saveTextFile(contents, suggestedName) {
        const path = await api._invoke('save_text', { contents, suggestedName });
        return path === null || path === undefined ? null : { path };
      },

      onTranscriptProgress(fn) {
        return api._subscribe('transcript-progress', fn);
      },

      onModelProgress(fn) {
        return api._subscribe('model-progress', fn);
      },

      onProxyProgress(fn) {
        return api._subscribe('proxy-progress', fn);
      },

      onMenuAction(fn) {
        return api._subscribe('menu-action', fn);
      },

      onFileDropped(fn) {
        return api._subscribe('file-dropped', fn);
      },
    };
    return api;
  }

  // ------------------------------------------------------------------------------------------
  // Browser: the companion server under /api/
  // ------------------------------------------------------------------------------------------

  const AUDIO_TYPES = 'audio/mp3,audio/mpeg,audio/wav,audio/aac,audio/m4a,audio/x-m4a,audio/ogg,audio/flac';
  const VIDEO_TYPES = 'video/mp4,video/quicktime,video/webm,video/x-m4v';
  const PROJECT_TYPES = '.homilux,.json,application/json';
  const EXPORT_POLL_MS = 500;
  const DESKTOP_ONLY_AI = 'Transcription and scripture detection are only available in the desktop app';

  // One server request: the reply body, or an Error fit to show.
  async function getJson(url, options) {
    let response;
    let text;
    try {
      response = await fetch(url, options);
      text = await response.text();
    } catch (e) {
      throw new Error(`Could not reach the Homilux server: ${rejectionText(e)}`);
    }
    if (!response.ok && text.trim() === '') throw new Error(`Request failed with status ${response.status}`);
    let body;
    try {
      body = JSON.parse(text);
    } catch (_) {
      throw new Error('The server sent a malformed reply');
    }
    if (body && typeof body === 'object' && body.success === false) {
      throw new Error(body.error ? String(body.error) : 'The server rejected the request');
    }
    // A failed status is never taken as a result, whatever the body says.
    if (!response.ok) throw new Error(`Request failed with status ${response.status}`);
    return body;
  }

  function postJson(url, payload) {
    return getJson(url, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(payload) });
  }

  // The browser's file chooser: the chosen file, or null when none was chosen.
  function chooseFile(accept) {
    return new Promise((resolve) => {
      const input = document.createElement('input');
      input.type = 'file';
      input.accept = accept;
      input.hidden = true;
      let settled = false;
      const settle = (file) => {
        if (settled) return;
        settled = true;
        window.removeEventListener('focus', onFocus);
        input.remove();
        resolve(file || null);
      };
      // Browsers without the cancel event: focus comes back to the page when the chooser closes,
      // and a chosen file's change event follows shortly after.
      const onFocus = () => setTimeout(() => settle(input.files && input.files[0]), 1000);
      input.addEventListener('change', () => settle(input.files && input.files[0]));
      input.addEventListener('cancel', () => settle(null));
      window.addEventListener('focus', onFocus);
      document.body.appendChild(input);
      input.click();
    });
  }

  function download(href, name) {
    const link = document.createElement('a');
    link.href = href;
    link.download = name;
    link.hidden = true;
    document.body.appendChild(link);
    link.click();
    link.remove();
  }

  function browserAdapter() {
    // Every export started here and not yet ended, each polled on its own timer.
    const polledExports = new Set();

    const api = {
      isDesktop: false,
      canPickFile: false,
      aiAvailable: false,

      ffmpegAvailable() {
        return Promise.resolve(true);
      },

      pickVideo() {
        return failure('Native file picking is only available in the desktop app');
      },

      async pickMedia(kind) {
        const file = await chooseFile(kind === 'audio' ? AUDIO_TYPES : VIDEO_TYPES);
        if (!file) return null;
        const uploaded = await api.uploadFile(file);
        return { path: uploaded.path, filename: uploaded.filename };
      },

      async uploadFile(file) {
        const reply = await getJson('/api/upload', { method: 'POST', headers: { 'X-Filename': file.name }, body: file });
        return { path: reply.path, filename: reply.filename, mediaUrl: reply.streamUrl };
      },

      async loadLocal(path) {
        const reply = await getJson(`/api/load-local?path=${encodeURIComponent(path)}`);
        return { path: reply.path, filename: reply.filename, mediaUrl: reply.streamUrl };
      },

      async prepareProxy(path) {
        const reply = await getJson(`/api/prepare-proxy?path=${encodeURIComponent(path)}`);
        return { proxyUrl: reply.proxyStreamUrl, thumbnails: Array.isArray(reply.thumbnails) ? reply.thumbnails : [] };
      },

      async bibleLookup(reference, translation) {
        const query = `reference=${encodeURIComponent(reference)}&translation=${encodeURIComponent(translation)}`;
        const reply = await getJson(`/api/bible/lookup?${query}`);
        return { reference: reply.reference, translation: reply.translation, text: reply.text };
      },

      // Starts the render on the server, then asks for its state every half second until it
      // ends, whatever other exports start or end meanwhile.
      async startExport(payload, handlers) {
        const h = handlers || {};
        const poll = { handlers: h, timer: null, ended: false };
        poll.end = () => {
          poll.ended = true;
          if (poll.timer !== null) clearInterval(poll.timer);
          poll.timer = null;
          polledExports.delete(poll);
        };
        polledExports.add(poll);
        let reply;
        try {
          reply = await postJson('/api/export', payload);
        } catch (e) {
          poll.end();
          throw e;
        }
        if (!reply || !reply.jobId) {
          poll.end();
          throw new Error(reply && reply.error ? String(reply.error) : 'The server did not start the export');
        }
        const jobId = reply.jobId;
        // Let go of while the server answered: not followed.
        if (poll.ended) return jobId;
        poll.timer = setInterval(async () => {
          let status;
          try {
            status = await getJson(`/api/export-status?jobId=${encodeURIComponent(jobId)}`);
          } catch (_) {
            return;  // the next tick asks again
          }
          // Answers that arrive after polling stopped belong to no one.
          if (poll.ended || !status) return;
          if (status.status === 'processing') {
            if (typeof h.onProgress === 'function') h.onProgress(status.progress ?? 0);
          } else if (status.status === 'completed') {
            poll.end();
            if (typeof h.onDone === 'function') h.onDone({ downloadUrl: status.downloadUrl, outputPath: status.outputFile });
          } else if (status.status === 'failed') {
            poll.end();
            if (typeof h.onFailed === 'function') h.onFailed(status.error ? String(status.error) : 'Rendering failed');
          }
        }, EXPORT_POLL_MS);
        return jobId;
      },

      // Stops polling the export started with these handlers (every export, given none).
      cancelExport(handlers) {
        for (const poll of [...polledExports]) {
          if (handlers === undefined || poll.handlers === handlers) poll.end();
        }
      },

      async deliverExport(result) {
        if (result && result.downloadUrl) window.location.href = result.downloadUrl;
        return null;
      },

      async exportAudio(payload) {
        const reply = await postJson('/api/export-audio', payload);
        return { downloadUrl: reply.downloadUrl, outputPath: reply.outputFile };
      },

      // The page's own leave-page prompt covers the browser.
      setUnsavedChanges() {
        return Promise.resolve(null);
      },

      async saveProject(contents, suggestedName) {
        const name = `${suggestedName || 'Sermon'}.homilux`;
        const url = URL.createObjectURL(new Blob([contents === undefined || contents === null ? '' : contents],
                                                 { type: 'application/json' }));
        download(url, name);
        setTimeout(() => URL.revokeObjectURL(url), 1000);
        return { path: name };
      },

      async openProject() {
        const file = await chooseFile(PROJECT_TYPES);
        if (!file) return null;
        let contents;
        try {
          contents = await file.text();
        } catch (_) {
          throw new Error('Could not read that project file');
        }
        return { path: file.name, contents };
      },

      async saveImage(pngBase64, suggestedName) {
        const name = `${suggestedName || 'Thumbnail'}.png`;
        const data = String(pngBase64 || '');
        download(data.startsWith('data:') ? data : `data:image/png;base64,${data}`, name);
        return name;
      },

      publishDir() {
        return failure('Publishing a folder of files is only available in the desktop app');
      },

      writeFile() {
        return failure('Writing files is only available in the desktop app');
      },

      pickFolder() {
        return failure('Choosing an export folder is only available in the desktop app');
      },

      onTranscriptProgress() {
        return () => {};
      },

      onModelProgress() {
        return () => {};
      },

      onProxyProgress() {
        return () => {};
      },

      onMenuAction() {
        return () => {};
      },

      onFileDropped() {
        return () => {};
      },
    };
    for (const name of ['transcriptionStatus', 'saveTranscriptionSettings', 'setGeminiKey', 'downloadModel',
                        'cachedTranscript', 'saveTranscript', 'grabFrame', 'suggestTitle', 'forgetTranscript',
                        'transcribe', 'detectScriptures', 'suggestEdits', 'generateBlog', 'saveTextFile']) {
      api[name] = () => failure(DESKTOP_ONLY_AI);
    }
    return api;
  }

  // Chosen once: the shell's bridge is there only for the app's own page.
  const bridge = window.__HOMILUX__;
  return bridge && typeof bridge.invoke === 'function' ? desktopAdapter(bridge) : browserAdapter();
})();
