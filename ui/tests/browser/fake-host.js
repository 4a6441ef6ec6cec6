// A stand-in for the desktop host, for the browser tests (injected into the page before its scripts run) and the
// unit tests (imported into jsdom). It speaks the page's transport (window.webkit.messageHandlers.quillmoor
// answering JSON text, the call list one call a line; window.__quillmoor_event for events) and keeps a small in-memory state so that flows
// behave as in the program. Kept free of imports: its source is sent to the browser as it is. The page's own
// code never sees this file.
//
// installFakeHost(scenario) with scenario = { calls: [...], settings, prompts: [...], recording, update, answers,
// deepscriptKey, settingsRanges } (settingsRanges: the host's table of the settings ranges, core/.../settings_ranges.json;
// without a deepscriptKey a transcription fails as the host's does)
// Each call: the CallInfo fields plus `segments` (speaker_key, start, end, text; labels come from the host),
// and optionally `audio_available`, `audio_deleted`, `language`, `uploading`. `answers` maps a command to a
// function of its arguments that answers it instead of the in-memory state (a value, a promise, or a throw).
// change(id, fields) and add(call) change the calls as the host's own work or another window does.
// hold(cmd) lets that command do its work and send its events at once but keeps its answer (a failure too) until
// release(cmd), as a host does whose command is still busy after it has told the windows.
function installFakeHost(scenario) {
  const WRITTEN = Symbol('answer text');
  const MISSING_KEY = 'API-Schlüssel für DeepScript fehlt – bitte in den Einstellungen eintragen.';
  const clone = (value) => (value === undefined ? null : JSON.parse(JSON.stringify(value)));
  const ranges = scenario.settingsRanges;
  const calls = new Map((scenario.calls ?? []).map((c) => [c.id, { names: {}, merges: {}, ...clone(c) }]));
  const host = {
    log: [],
    answers: scenario.answers ?? {},
    /** The arguments of each `cmd` sent so far. */
    sent: (cmd) => host.log.filter((m) => m.cmd === cmd).map((m) => m.args),
    /** performance.now() of the last answer of each command, for the benchmark. */
    answeredAt: {},
    calls,
    settings: clone(scenario.settings),
    keys: { deepscript: scenario.deepscriptKey ?? '' },
    devices: scenario.devices ?? { inputs: [], outputs: [] },
    recording: scenario.recording ?? { state: 'idle' },
    prompts: scenario.prompts ?? [],
    update: scenario.update ?? null,
    backend: scenario.backend ?? { logged_in: false, username: null, expires_at: null, reachable: true },
    leases: 0,
    released: [],
    failures: scenario.failures ?? {},
    nextId: 1000,
    held: {},
    hold(cmd) {
      let release;
      const gate = new Promise((resolve) => (release = resolve));
      host.held[cmd] = { gate, release };
    },
    release(cmd) {
      host.held[cmd]?.release();
      delete host.held[cmd];
    },
    emit(name, payload) {
      setTimeout(() => window.__quillmoor_event(name, payload === undefined ? null : payload), 0);
    },
    /** Changes a call as the host's own work does (a transcription that ends) and tells the windows. */
    change(id, fields) {
      Object.assign(need(id), fields);
      host.emit('call-updated', { id });
    },
    /** A new call, as a recording that ends brings it, and the windows told. */
    add(call) {
      calls.set(call.id, { names: {}, merges: {}, ...clone(call) });
      listing.order = null;
      host.emit('call-ended', { id: call.id });
    },
  };

  const label = (call, key) => {
    if (call.names[key]) return call.names[key];
    return key === 'me' ? 'Ich' : `Sprecher ${key.slice('remote:'.length)}`;
  };
  const resolved = (call, key) => call.merges[key] ?? key;
  const summary = (call) => {
    const done = call.status === 'done';
    const uploaded = done && call.crm_transcript_id !== null && call.crm_transcript_id !== undefined;
    const listState = done ? (uploaded ? 'done' : 'ready_to_upload') : call.status;
    return {
      id: call.id,
      app: call.app,
      started_at: call.started_at,
      duration_secs: call.duration_secs,
      status: call.status,
      list_state: listState,
      needs_action: listState === 'awaiting_decision' || listState === 'ready_to_upload',
      interrupted: call.interrupted ?? false,
      title: call.title ?? null,
      crm_transcript_id: uploaded ? call.crm_transcript_id : null,
      uploaded_at: uploaded ? (call.uploaded_at ?? null) : null,
    };
  };
  const detail = (call) => ({
    call: { ...summary(call), error: call.error ?? null, transcribed_at: call.transcribed_at ?? null },
    segments: (call.segments ?? []).map((s) => {
      const key = resolved(call, s.speaker_key);
      return { speaker_key: key, label: label(call, key), start: s.start, end: s.end, text: s.text };
    }),
    speaker_names: { ...call.names },
    merges: Object.keys(call.merges)
      .sort()
      .map((from) => ({
        from_key: from,
        from_label: label(call, from),
        into_key: call.merges[from],
        into_label: label(call, call.merges[from]),
      })),
    uploading: call.uploading ?? false,
    audio_available: call.audio_available ?? true,
    audio_deleted: call.audio_deleted ?? false,
    language: call.language ?? host.settings?.language ?? 'de',
  });
  // The in-memory call list as the host writes it, one call a line ("[{…}\n,{…}\n]"). The text is kept between
  // reads and only the lines of the calls that a command named since (every change goes through `need`) are
  // written again into one new string: a read of ten thousand calls then costs the page's thread what the
  // program's reply costs it, the one string that the bridge makes of the answer, and not a sort and the JSON of
  // every call (the program's cost of writing the list is measured on its own).
  const listLine = (row, i) => `${i === 0 ? '[' : '\n,'}${JSON.stringify(row)}`;
  const listing = { order: null, written: null, starts: [], text: '', stale: new Set() };
  const newestFirst = (a, b) => (a.started_at < b.started_at ? 1 : a.started_at > b.started_at ? -1 : 0);
  const lineOf = (call, i) => listLine(summary(call), i);
  const listText = () => {
    listing.order ??= [...calls.values()].sort(newestFirst);
    const order = listing.order;
    if (order.length === 0) return '[]';
    if (listing.written !== order) {
      const lines = order.map(lineOf);
      listing.starts = [];
      let at = 0;
      for (const line of lines) {
        listing.starts.push(at);
        at += line.length;
      }
      listing.starts.push(at);
      listing.text = [...lines, '\n]'].join('');
      listing.written = order;
    } else if (listing.stale.size > 0) {
      const { starts, text, stale } = listing;
      const pieces = [];
      let from = 0;
      let shift = 0;
      for (let i = 0; i < order.length; i++) {
        const start = starts[i];
        starts[i] += shift;
        if (!stale.has(order[i].id)) continue;
        const line = lineOf(order[i], i);
        pieces.push(text.slice(from, start), line);
        from = starts[i + 1];
        shift += line.length - (from - start);
      }
      starts[order.length] += shift;
      pieces.push(text.slice(from));
      listing.text = pieces.join('');
    }
    listing.stale.clear();
    return listing.text;
  };
  const need = (id) => {
    const call = calls.get(id);
    if (!call) throw 'Gespräch nicht gefunden';
    listing.stale.add(id);
    return call;
  };
  const edited = (id) => {
    host.emit('call-updated', { id });
    return null;
  };
  const validate = (s) => {
    const whole = (v, range) => Number.isInteger(v) && v >= range.min && v <= range.max;
    const refusal = (range, term = '') =>
      range.refusal.replace(/\{(min|max|term)\}/g, (_, name) => ({ min: range.min, max: range.max, term })[name]);
    for (const [field, range] of Object.entries(ranges)) {
      if (field in s && !whole(s[field], range)) throw refusal(range);
    }
    if (!['premium', 'premium_jade'].includes(s.deepscript_model)) {
      throw 'Transkriptionsmodell: nur premium, premium_jade möglich';
    }
    const terms = [];
    for (const raw of s.vocabulary) {
      const term = raw.trim();
      if (term && !terms.some((t) => t.toLowerCase() === term.toLowerCase())) terms.push(term);
    }
    const { vocabulary_terms: count, vocabulary_term_characters: characters } = ranges;
    if (!whole(terms.length, count)) throw refusal(count);
    const long = terms.find((t) => !whole([...t].length, characters));
    if (long) throw refusal(characters, long);
    return { ...s, vocabulary: terms };
  };
  const prompt = () => {
    const first = host.prompts[0];
    if (!first) return null;
    const call = calls.get(first);
    return {
      id: call.id,
      app: call.app,
      started_at: call.started_at,
      ended_at: call.ended_at ?? null,
      duration_secs: call.duration_secs,
      language: call.language ?? host.settings?.language ?? 'de',
      more_waiting: host.prompts.length - 1,
    };
  };
  const dropPrompt = (id) => {
    host.prompts = host.prompts.filter((p) => p !== id);
  };

  const commands = {
    list_calls: () => ({ [WRITTEN]: listText() }),
    get_call: ({ id }) => detail(need(id)),
    rename_call: ({ id, title }) => {
      const t = (title ?? '').trim();
      if ([...t].length > 120) throw 'Titel zu lang (max. 120 Zeichen)';
      need(id).title = t === '' ? null : t;
      return edited(id);
    },
    rename_speaker: ({ id, speakerKey, name }) => {
      const call = need(id);
      if (name.trim() === '') delete call.names[speakerKey];
      else call.names[speakerKey] = name.trim();
      return edited(id);
    },
    merge_speakers: ({ id, fromKey, intoKey }) => {
      const call = need(id);
      if (fromKey === intoKey || fromKey === 'me' || intoKey === 'me') throw 'Zusammenführen nicht möglich';
      call.merges[fromKey] = intoKey;
      return edited(id);
    },
    unmerge_speaker: ({ id, fromKey }) => {
      delete need(id).merges[fromKey];
      return edited(id);
    },
    transcribe_call: ({ id, language }) => {
      const call = need(id);
      // As the host does: a start without a DeepScript key marks the call failed and tells the windows before
      // it answers with the same text.
      if (host.keys.deepscript === '') {
        Object.assign(call, { status: 'failed', error: MISSING_KEY });
        edited(id);
        throw MISSING_KEY;
      }
      call.status = 'processing';
      call.language = language;
      dropPrompt(id);
      host.emit('prompt-changed');
      return edited(id);
    },
    retry_call: (args) => commands.transcribe_call(args),
    discard_call: ({ id }) => {
      need(id);
      calls.delete(id);
      listing.order = null;
      dropPrompt(id);
      host.emit('prompt-changed');
      return null;
    },
    upload_transcript: ({ id }) => {
      const call = need(id);
      call.crm_transcript_id = 'T-1';
      call.uploaded_at = '2026-12-13T12:00:00Z';
      return edited(id);
    },
    get_pending_prompt: () => prompt(),
    get_recording_state: () => host.recording,
    start_manual_recording: () => {
      const id = host.nextId++;
      host.recording = { state: 'recording', call_id: id, app: 'Manuell', started_at: new Date().toISOString() };
      host.emit('recording-state', host.recording);
      return id;
    },
    show_recorder: () => null,
    stop_recording: () => {
      host.recording = { state: 'idle' };
      host.emit('recording-state', host.recording);
      return null;
    },
    discard_current_recording: () => commands.stop_recording(),
    prepare_playback: ({ id }) => {
      const call = need(id);
      return { duration_secs: call.duration_secs, lease: ++host.leases };
    },
    release_playback: ({ id, lease }) => {
      host.released.push({ id, lease });
      return null;
    },
    get_settings: () => host.settings,
    save_settings: ({ settings }) => {
      const stored = validate(settings);
      host.settings = {
        ...stored,
        language: host.settings.language,
        backend_username: host.settings.backend_username,
        backend_key_expires_at: host.settings.backend_key_expires_at,
        backend_key_base_url: host.settings.backend_key_base_url,
      };
      return null;
    },
    has_api_key: ({ service }) => {
      if (service === 'backend') throw 'Dieser Schlüssel wird über die Backend-Anmeldung verwaltet';
      return host.keys[service] !== '';
    },
    set_api_key: ({ service, key }) => {
      if (service === 'backend') throw 'Dieser Schlüssel wird über die Backend-Anmeldung verwaltet';
      host.keys[service] = key.trim();
      return null;
    },
    list_devices: () => host.devices,
    test_devices: () => ({ mic: 0.5, out: 0.1 }),
    backend_server: () => ({ base_url: 'https://crm.example.invalid/', keys_url: 'https://crm.example.invalid/admin/api-keys' }),
    backend_status: () => host.backend,
    backend_login: () => {
      host.backend = { logged_in: true, username: 'anna', expires_at: '2027-03-01T00:00:00Z', reachable: true };
      return null;
    },
    backend_logout: () => {
      host.backend = { logged_in: false, username: null, expires_at: null, reachable: true };
      host.emit('backend-changed');
      return null;
    },
    open_backend_keys_page: () => null,
    get_update: () => host.update,
    install_update: () => {
      throw 'Installation fehlgeschlagen';
    },
    get_app_version: () => '1.4.0',
    can_self_update: () => true,
    check_for_update_now: () => (host.update ? { status: 'available', version: host.update.version } : { status: 'none' }),
  };

  // The host writes the call list one call a line, as the program does; a command that wrote its own text
  // answers that.
  const answerText = (cmd, value) => {
    if (value !== null && value[WRITTEN] !== undefined) return value[WRITTEN];
    return cmd === 'list_calls' && Array.isArray(value) && value.length > 0
      ? `${value.map(listLine).join('')}\n]`
      : JSON.stringify(value);
  };

  const handler = {
    postMessage(message) {
      host.log.push(clone(message));
      return new Promise((resolve, reject) => {
        const { cmd, args } = message;
        const failure = host.failures[cmd];
        setTimeout(async () => {
          let settle;
          try {
            if (failure) throw failure;
            const run = host.answers[cmd] ?? commands[cmd];
            if (!run) throw `Command ${cmd} not found`;
            const answer = answerText(cmd, (await run(clone(args))) ?? null);
            settle = () => resolve(answer);
          } catch (text) {
            settle = () => reject(new Error(String(text)));
          }
          await host.held[cmd]?.gate;
          host.answeredAt[cmd] = performance.now();
          settle();
        }, 0);
      });
    },
  };
  window.webkit = { messageHandlers: { quillmoor: handler } };
  window.__fakeHost = host;

  // Call audio of the scenario's calls: a WAV of the call's length made in memory (the engine fetches it, as on
  // WebKitGTK). Other addresses go to the fetch that was there before.
  const earlierFetch = window.fetch;
  window.fetch = (input, init) => {
    const url = String(input instanceof Request ? input.url : input);
    const call = url.startsWith('playback:') ? calls.get(Number(url.split('/').pop())) : undefined;
    if (!call) return earlierFetch(input, init);
    return Promise.resolve(new Response(silentWav(call.duration_secs), { headers: { 'Content-Type': 'audio/wav' } }));
  };

  function silentWav(seconds) {
    const rate = 8000;
    const frames = Math.max(1, Math.round(seconds * rate));
    const bytes = new Uint8Array(44 + frames);
    const view = new DataView(bytes.buffer);
    const text = (at, s) => [...s].forEach((c, i) => view.setUint8(at + i, c.charCodeAt(0)));
    text(0, 'RIFF');
    view.setUint32(4, 36 + frames, true);
    text(8, 'WAVE');
    text(12, 'fmt ');
    view.setUint32(16, 16, true);
    view.setUint16(20, 1, true);
    view.setUint16(22, 1, true);
    view.setUint32(24, rate, true);
    view.setUint32(28, rate, true);
    view.setUint16(32, 1, true);
    view.setUint16(34, 8, true);
    text(36, 'data');
    view.setUint32(40, frames, true);
    bytes.fill(128, 44);
    return bytes;
  }
  return host;
}

globalThis.installFakeHost = installFakeHost;
