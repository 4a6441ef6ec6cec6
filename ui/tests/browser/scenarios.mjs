// Host states for the browser tests and the benchmark.

export const SETTINGS = {
  allowlist: ['teams.exe', 'zoom.exe'],
  mic_device: 'alsa_input.usb-headset',
  output_device: null,
  language: 'de',
  deepscript_model: 'premium',
  vocabulary: ['Quillmoor', 'Tarnwick'],
  retention_days: 7,
  autostart: true,
  start_after_secs: 5,
  end_after_secs: 20,
  backend_username: null,
  backend_key_expires_at: null,
  backend_key_base_url: null,
};

const line = (speaker_key, start, end, text) => ({ speaker_key, start, end, text });

export function sampleScenario() {
  return {
    settings: SETTINGS,
    deepscriptKey: 'ds-test-key',
    devices: {
      inputs: [{ id: 'alsa_input.builtin', name: 'Eingebautes Mikrofon' }],
      outputs: [{ id: 'alsa_output.builtin', name: 'Eingebaute Lautsprecher' }],
    },
    calls: [
      {
        id: 3,
        app: 'Teams',
        started_at: '2025-12-01T10:00:00+01:00',
        ended_at: '2025-12-01T10:31:00+01:00',
        duration_secs: 1860,
        status: 'done',
        transcribed_at: '2025-12-01T10:33:00+01:00',
        title: 'Angebot <b>Müller</b>',
        segments: [
          line('me', 0, 4, 'Guten Morgen, hier ist Anna.'),
          line('remote:1', 4, 9, 'Hallo Anna, <i>schön</i> dass es klappt.'),
          line('remote:2', 9, 14, 'Ich bin auch dabei.'),
          line('me', 14, 20, 'Dann fangen wir mit dem Angebot an.'),
        ],
      },
      {
        id: 2,
        app: 'Zoom',
        started_at: '2025-11-30T15:00:00+01:00',
        ended_at: '2025-11-30T15:12:00+01:00',
        duration_secs: 720,
        status: 'awaiting_decision',
        language: 'en',
      },
      {
        id: 1,
        app: 'Teams',
        started_at: '2025-11-29T09:00:00+01:00',
        ended_at: '2025-11-29T09:05:00+01:00',
        duration_secs: 300,
        status: 'failed',
        error: 'DeepScript: Kontingent erschöpft',
      },
    ],
    prompts: [2],
  };
}

/** `count` done calls, one a minute apart, newest first. */
export function manyCalls(count) {
  const start = Date.parse('2025-12-01T09:00:00Z');
  return Array.from({ length: count }, (_, i) => ({
    id: count - i,
    app: i % 3 === 0 ? 'Teams' : 'Zoom',
    started_at: new Date(start - i * 60_000).toISOString().replace('.000Z', 'Z'),
    ended_at: null,
    duration_secs: 60 + (i % 50) * 30,
    status: i % 7 === 0 ? 'awaiting_decision' : 'done',
    title: i % 5 === 0 ? `Gespräch Nummer ${i}` : null,
    segments: [],
  }));
}

/** One call with a transcript of `seconds`, a line every three seconds among four speakers. */
export function longTranscriptCall(seconds) {
  const keys = ['me', 'remote:1', 'remote:2', 'remote:3'];
  const segments = [];
  for (let t = 0, i = 0; t < seconds; t += 3, i++) {
    segments.push(line(keys[i % 4], t, t + 3, `Satz ${i}: das ist eine Zeile des langen Gesprächs, die etwas Text hat.`));
  }
  return {
    id: 1,
    app: 'Teams',
    started_at: '2025-12-01T10:00:00+01:00',
    ended_at: null,
    duration_secs: seconds,
    status: 'done',
    transcribed_at: '2025-12-01T12:05:00+01:00',
    segments,
  };
}
