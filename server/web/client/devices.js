// devices.js: the voice and video settings page, its device lists and the two device tests.
//
// Calls into other files:
//   core.js     dialog, dialogContext, settings, openDialog, closeDialog, escapeHtml, icon, field, showNotice,
//               loadProfileData, saveProfileData, shareStoredData
//   screen.js   (none; the page-hide rule for screen captures lives there)

const voicePrefsKey = 'marovale.voice-prefs.v1';

const voicePrefDefaults = {
  input: 100,
  output: 100,
  noise: true,
  echo: true,
  push: false,
  profile: 'custom',
  autoSensitivity: true,
  threshold: -48,
  microphone: '',
  speaker: '',
  camera: '',
  preview: true,
};

let voicePrefs = readVoicePrefs();
// An open settings page keeps what the person set there; the next use of a device reads the new values.
shareStoredData(voicePrefsKey, () => {
  voicePrefs = readVoicePrefs();
  return false;
});
let deviceTest = null;

function readVoicePrefs() {
  const stored = loadProfileData(voicePrefsKey, {});
  return { ...voicePrefDefaults, ...(stored && typeof stored === 'object' && !Array.isArray(stored) ? stored : {}) };
}

const voiceProfiles = [
  ['isolation', 'Изоляция голоса', 'Шумоподавление, эхоподавление и автоматическое усиление.'],
  ['studio', 'Студия', 'Запись с отключённой обработкой браузера.'],
  ['custom', 'Пользовательский', 'Настрой обработку и чувствительность вручную.'],
];

const deviceKinds = {
  microphone: ['audioinput', 'Микрофон'],
  speaker: ['audiooutput', 'Динамик'],
  camera: ['videoinput', 'Камера'],
};

// The stored device is an option from the first draw, so saving before the lists arrive keeps it.
function deviceSelect(name, label) {
  const stored = String(voicePrefs[name] ?? '');
  const kept = stored ? `<option value="${escapeHtml(stored)}" selected>Сохранённое устройство</option>` : '';
  return field(label, `<select name="${name}" data-device-kind="${deviceKinds[name][0]}"><option value="">По умолчанию</option>${kept}</select>`);
}

function voiceSlider(label, name, min, max, value, unit) {
  return `<label class="field voice-slider"><span>${label} <output data-unit="${unit}">${value}${unit}</output></span>
    <input type="range" name="${name}" min="${min}" max="${max}" step="1" value="${value}"></label>`;
}

function voiceSwitch(label, name, checked, hint = '') {
  return `<label class="voice-switch"><span class="voice-switch-text">${label}${hint ? `<small>${hint}</small>` : ''}</span>
    <input type="checkbox" role="switch" name="${name}"${checked ? ' checked' : ''}></label>`;
}

function voicePreferenceFields() {
  const p = voicePrefs;
  const custom = p.profile === 'custom';
  const profiles = voiceProfiles.map(([value, label, hint]) =>
    `<label class="voice-profile"><input type="radio" name="voice-profile" value="${value}"${p.profile === value ? ' checked' : ''}>
      <span><strong>${label}</strong><small>${hint}</small></span></label>`).join('');
  return `<div class="voice-settings" data-voice-settings>
    <nav class="voice-settings-tabs" aria-label="Голос и видео">
      <button type="button" data-voice-tab="voice" aria-pressed="true">${icon('mic')}<span>Голос</span></button>
      <button type="button" data-voice-tab="camera" aria-pressed="false">${icon('camera')}<span>Камера</span></button>
    </nav>
    <div class="voice-settings-content">
      <p class="voice-settings-status" role="status" hidden></p>
      <section class="voice-pane" data-voice-pane="voice">
        <h3>Голос</h3>
        <div class="voice-device-grid">
          ${deviceSelect('microphone', 'Микрофон')}
          ${deviceSelect('speaker', 'Динамик')}
          ${voiceSlider('Громкость микрофона', 'voice-input', 0, 100, Number(p.input), '%')}
          ${voiceSlider('Громкость динамика', 'voice-output', 0, 200, Number(p.output), '%')}
        </div>
        <div class="voice-test-row">
          <button type="button" class="voice-test-button" data-voice-test="microphone">Проверить микрофон</button>
          <div class="voice-meter" role="meter" aria-label="Уровень микрофона" aria-valuemin="0" aria-valuemax="100" aria-valuenow="0" style="--voice-level: 0%"></div>
        </div>
        <label class="field check"><input type="checkbox" name="voice-loopback"><span>Прослушивать себя</span></label>
        <fieldset class="voice-profiles"><legend>Профиль ввода</legend>${profiles}</fieldset>
        <div class="voice-custom" data-voice-custom${custom ? '' : ' hidden'}>
          ${voiceSwitch('Автоматическая чувствительность', 'autoSensitivity', p.autoSensitivity, 'Настройка порога для проверки микрофона.')}
          <div data-voice-threshold${p.autoSensitivity ? ' hidden' : ''}>${voiceSlider('Порог срабатывания', 'voice-threshold', -80, -10, Number(p.threshold), ' дБ')}</div>
          ${voiceSwitch('Шумоподавление', 'noise', p.noise)}
          ${voiceSwitch('Эхоподавление', 'echo', p.echo)}
        </div>
      </section>
      <section class="voice-pane" data-voice-pane="camera" hidden>
        <h3>Камера</h3>
        <div class="voice-camera-box">
          <video muted playsinline hidden></video>
          <button type="button" class="voice-test-button" data-voice-test="camera">Проверить видео</button>
        </div>
        ${voiceSwitch('Показывать предпросмотр перед включением', 'preview', p.preview)}
        <div class="voice-device-grid">${deviceSelect('camera', 'Камера')}</div>
      </section>
    </div>
  </div>`;
}

function voicePreferencesPage() {
  return voicePreferenceFields();
}

settings.voicePreferences = { title: 'Голос и видео', pages: [['Голос и видео', voicePreferenceFields, 'Сохранить']] };

function voicePanel() {
  return dialog.querySelector('[data-voice-settings]');
}

function panelValue(panel, name) {
  return panel.querySelector(`[name="${name}"]`);
}

function setVoiceStatus(text) {
  const line = voicePanel()?.querySelector('.voice-settings-status');
  if (!line) return;
  line.textContent = text;
  line.hidden = !text;
}

function selectVoiceSettingsTab(tab) {
  const panel = voicePanel();
  if (!panel) return;
  stopDeviceTest();
  for (const button of panel.querySelectorAll('[data-voice-tab]')) button.setAttribute('aria-pressed', String(button.dataset.voiceTab === tab));
  for (const pane of panel.querySelectorAll('[data-voice-pane]')) pane.hidden = pane.dataset.voicePane !== tab;
  setVoiceStatus('');
}

function submitVoicePreferences(form) {
  const value = (name) => form.querySelector(`[name="${name}"]`);
  const checked = (name) => Boolean(value(name)?.checked);
  voicePrefs = {
    ...voicePrefs,
    input: Number(value('voice-input').value),
    output: Number(value('voice-output').value),
    threshold: Number(value('voice-threshold').value),
    profile: form.querySelector('[name="voice-profile"]:checked')?.value ?? voicePrefs.profile,
    microphone: value('microphone').value,
    speaker: value('speaker').value,
    camera: value('camera').value,
    noise: checked('noise'),
    echo: checked('echo'),
    autoSensitivity: checked('autoSensitivity'),
    preview: checked('preview'),
  };
  const saved = saveProfileData(voicePrefsKey, voicePrefs);
  closeDialog();
  showNotice(saved ? 'Настройки звука сохранены' : 'Настройки звука применены до закрытия страницы');
}

function openVoiceCamera() {
  openDialog('voicePreferences');
  selectVoiceSettingsTab('camera');
  if (!voicePrefs.preview) runDeviceTest(voicePanel().querySelector('[data-voice-test="camera"]'));
}

// ---- device lists ----

async function refreshVoiceDevices() {
  if (!voicePanel() || !navigator.mediaDevices?.enumerateDevices) return;
  let devices;
  try {
    devices = await navigator.mediaDevices.enumerateDevices();
  } catch {
    return;
  }
  // A page is drawn before its window opens: whether it is open, and which panel is shown, counts once the list is in.
  const panel = voicePanel();
  if (!panel || !dialog.open) return;
  for (const [name, [kind, fallback]] of Object.entries(deviceKinds)) {
    const box = panel.querySelector(`select[name="${name}"]`);
    if (!box || !box.isConnected) continue;
    const keep = box.value;
    const found = devices.filter((device) => device.kind === kind && device.deviceId && device.deviceId !== 'default');
    let options = '<option value="">По умолчанию</option>' + found.map((device, index) =>
      `<option value="${escapeHtml(device.deviceId)}">${escapeHtml(device.label || `${fallback} ${index + 1}`)}</option>`).join('');
    if (keep && !found.some((device) => device.deviceId === keep)) {
      options += `<option value="${escapeHtml(keep)}">Сохранённое устройство</option>`;
    }
    box.innerHTML = options;
    box.value = keep;
    box.dataset.filled = 'true';
  }
}

navigator.mediaDevices?.addEventListener?.('devicechange', () => refreshVoiceDevices());

// ---- device tests ----

const deviceErrors = {
  NotAllowedError: 'Разреши доступ к устройству в Windows или браузере.',
  NotFoundError: 'Устройство не найдено. Выбери другое.',
  OverconstrainedError: 'Устройство не найдено. Выбери другое.',
};

function deviceConstraints(kind, panel) {
  const chosen = panelValue(panel, kind === 'microphone' ? 'microphone' : 'camera').value;
  const device = chosen ? { deviceId: { exact: chosen } } : {};
  if (kind === 'camera') return { video: device.deviceId ? device : true };
  const profile = panel.querySelector('[name="voice-profile"]:checked')?.value ?? 'custom';
  const custom = profile === 'custom';
  return {
    audio: {
      ...device,
      noiseSuppression: profile === 'isolation' || (custom && panelValue(panel, 'noise').checked),
      echoCancellation: profile === 'isolation' || (custom && panelValue(panel, 'echo').checked),
      autoGainControl: profile === 'isolation',
    },
  };
}

async function runDeviceTest(button) {
  if (!button) return;
  if (deviceTest?.button === button) {
    stopDeviceTest();
    return;
  }
  stopDeviceTest();
  setVoiceStatus('');
  if (!navigator.mediaDevices?.getUserMedia) {
    setVoiceStatus('Проверка устройств доступна при подключении по HTTPS или через локальный клиент.');
    return;
  }
  const panel = button.closest('[data-voice-settings]');
  const kind = button.dataset.voiceTest;
  const test = { button, label: button.textContent, stream: null, context: null, audio: null, video: null, meter: null, frame: 0 };
  deviceTest = test;
  button.disabled = true;
  try {
    const constraints = deviceConstraints(kind, panel);
    if (kind === 'microphone') {
      test.context = new AudioContext();
      await test.context.resume();
      if (deviceTest !== test) return;
    }
    const stream = await navigator.mediaDevices.getUserMedia(constraints);
    if (deviceTest !== test || !button.isConnected || !dialog.open) {
      for (const track of stream.getTracks()) track.stop();
      if (deviceTest === test) stopDeviceTest();
      return;
    }
    test.stream = stream;
    button.textContent = kind === 'microphone' ? 'Остановить проверку' : 'Остановить видео';
    refreshVoiceDevices();
    if (kind === 'camera') startCameraPreview(test, panel);
    else await startMicrophoneMeter(test, panel);
  } catch (error) {
    if (deviceTest !== test) return;
    stopDeviceTest();
    setVoiceStatus(deviceErrors[error?.name] ?? 'Не удалось открыть устройство. Возможно, его использует другое приложение.');
  } finally {
    if (button.isConnected) button.disabled = false;
  }
}

function startCameraPreview(test, panel) {
  test.video = panel.querySelector('.voice-camera-box video');
  test.video.srcObject = test.stream;
  test.video.hidden = false;
  test.video.play().catch(() => {});
}

async function startMicrophoneMeter(test, panel) {
  const { context } = test;
  const source = context.createMediaStreamSource(test.stream);
  const analyser = context.createAnalyser();
  const gain = context.createGain();
  gain.gain.value = 0;
  const destination = context.createMediaStreamDestination();
  source.connect(analyser);
  analyser.connect(gain);
  gain.connect(destination);
  test.audio = new Audio();
  test.audio.srcObject = destination.stream;
  test.meter = panel.querySelector('.voice-meter');
  const speaker = panelValue(panel, 'speaker').value;
  if (speaker && typeof test.audio.setSinkId === 'function') {
    try {
      await test.audio.setSinkId(speaker);
    } catch {
      setVoiceStatus('Выбранный динамик недоступен. Используется системный выход.');
    }
    if (deviceTest !== test) return;
  }
  const samples = new Float32Array(analyser.fftSize);
  const frame = () => {
    if (deviceTest !== test) return;
    analyser.getFloatTimeDomainData(samples);
    const reading = meterReading(samples, panel);
    test.meter.style.setProperty('--voice-level', `${reading.percent}%`);
    test.meter.setAttribute('aria-valuenow', String(reading.percent));
    gain.gain.setTargetAtTime(reading.gain, context.currentTime, 0.02);
    test.frame = requestAnimationFrame(frame);
  };
  test.frame = requestAnimationFrame(frame);
  if (panelValue(panel, 'voice-loopback').checked) test.audio.play().catch(() => {});
}

// The meter and the monitor gain from one frame of samples, with the form as it stands now.
function meterReading(samples, panel) {
  let sum = 0;
  for (const sample of samples) sum += sample * sample;
  const input = Number(panelValue(panel, 'voice-input').value);
  const output = Number(panelValue(panel, 'voice-output').value);
  const level = Math.sqrt(sum / samples.length) * input / 100;
  const db = 20 * Math.log10(Math.max(level, 0.00001));
  const profile = panel.querySelector('[name="voice-profile"]:checked')?.value ?? 'custom';
  const open = profile !== 'custom' || panelValue(panel, 'autoSensitivity').checked ||
    db >= Number(panelValue(panel, 'voice-threshold').value);
  const percent = open ? Math.round((Math.min(0, Math.max(-60, db)) + 60) * 100 / 60) : 0;
  const gain = panelValue(panel, 'voice-loopback').checked && open ? input * output / 10000 : 0;
  return { percent, gain };
}

function stopDeviceTest() {
  const test = deviceTest;
  if (!test) return;
  deviceTest = null;
  cancelAnimationFrame(test.frame);
  for (const track of test.stream?.getTracks() ?? []) track.stop();
  test.context?.close().catch(() => {});
  for (const media of [test.audio, test.video]) {
    if (!media) continue;
    media.pause();
    media.srcObject = null;
  }
  if (test.video) test.video.hidden = true;
  if (test.meter) {
    test.meter.style.setProperty('--voice-level', '0%');
    test.meter.setAttribute('aria-valuenow', '0');
  }
  test.button.textContent = test.label;
  test.button.disabled = false;
}

// ---- live form behaviour ----

dialog.addEventListener('click', (event) => {
  const tab = event.target.closest('[data-voice-tab]');
  if (tab) return selectVoiceSettingsTab(tab.dataset.voiceTab);
  const test = event.target.closest('[data-voice-test]');
  if (test) runDeviceTest(test);
});

dialog.addEventListener('input', (event) => {
  const slider = event.target;
  if (slider.type !== 'range' || !slider.closest('[data-voice-settings]')) return;
  const shown = slider.previousElementSibling?.querySelector('output');
  if (shown) shown.textContent = slider.value + shown.dataset.unit;
});

const testEndingFields = new Set(['microphone', 'speaker', 'camera', 'voice-profile', 'noise', 'echo']);

dialog.addEventListener('change', (event) => {
  const control = event.target;
  const panel = control.closest('[data-voice-settings]');
  if (!panel) return;
  if (testEndingFields.has(control.name)) stopDeviceTest();
  if (control.name === 'voice-profile') panel.querySelector('[data-voice-custom]').hidden = control.value !== 'custom';
  if (control.name === 'autoSensitivity') panel.querySelector('[data-voice-threshold]').hidden = control.checked;
  if (control.name === 'voice-loopback' && deviceTest?.audio) {
    if (control.checked) deviceTest.audio.play().catch(() => {});
    else deviceTest.audio.pause();
  }
});

dialog.addEventListener('close', () => stopDeviceTest());

document.addEventListener('visibilitychange', () => {
  if (document.visibilityState === 'hidden') stopDeviceTest();
});
