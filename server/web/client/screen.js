// screen.js: the screen-share picker with its demo sources, the real local capture and the viewer that shows it.
// Nothing here leaves the browser.
//
// Calls into other files:
//   core.js     state, concept, render, escapeHtml, icon, selected, showNotice, openDialog, countNoun, drawKeeping,
//               focusSelector
//   shell.js    publishTrayVoiceState, focusInReach, channelListToggle
//   voice.js    serverPresence, memberVoiceRoom, voiceElement, voiceStageTiles

const screenGroups = [
  ['apps', 'Приложения', 'layout', [['Marovale', 'chat'], ['Браузер', 'browser'], ['Игровое окно', 'game'], ['Редактор', 'editor']]],
  ['displays', 'Весь экран', 'screen', [['Экран 1', 'desktop'], ['Экран 2', 'work'], ['Экран 3', 'browser']]],
  ['devices', 'Устройства', 'camera', [['Веб-камера', 'camera'], ['Карта захвата', 'capture']]],
];

const screenProfiles = {
  game: { label: 'Игры', hint: 'Плавное видео', sd: [720, 60], hd: [1080, 60] },
  text: { label: 'Демонстрация экрана', hint: 'Чёткий текст', sd: [720, 5], hd: [1080, 5] },
  custom: { label: 'Пользовательский', hint: 'Свои параметры', sd: [720, 30], hd: [1080, 30] },
};

const frameNouns = ['кадр/с', 'кадра/с', 'кадров/с'];

let screenGroup = 'apps';
let screenSource = null;
let screenQuality = 'sd';
let screenMode = 'game';
// The advanced selects' own height and rate, which custom mode streams with; null until the user sets them.
let screenCustom = null;
let localCapture = null;
let voiceGrid = false;
let streamVolume = 0;
// The viewer outlives redraws, so playback and the controls' focus survive the voice poll's re-renders.
let screenViewer = null;
let screenViewerTimer = 0;
// The volume control's pop-up, open until its button closes it or the viewer goes.
let screenVolumeOpen = false;

function screenGroupEntry(group) {
  return screenGroups.find(([id]) => id === group) ?? screenGroups[0];
}

// ---- pictures ----

const screenArtColours = {
  chat: ['#272440', '#a997ff'], browser: ['#1d2c3c', '#7fb7ff'], game: ['#20324a', '#ffcf6e'],
  editor: ['#1c2320', '#7fd6a8'], desktop: ['#2a2238', '#c3a5ff'], work: ['#2c2a1f', '#f0c27a'],
  camera: ['#1f2430', '#9cdbba'], capture: ['#301f28', '#ff9cb8'],
};

function screenPreviewArt(group, key, selectable) {
  const [background, accent] = screenArtColours[key] ?? screenArtColours.desktop;
  let body;
  if (group === 'devices') {
    body = `<rect x="58" y="30" width="36" height="28" rx="6" fill="none" stroke="${accent}" stroke-width="3"/>
      <path d="M94 40l14-8v24l-14-8z" fill="${accent}"/>`;
  } else if (key === 'game') {
    body = `<path d="M0 70 35 42l25 18 30-30 70 48v12H0z" fill="#2f5a3e"/><path d="M0 78 50 56l40 14 70-20v40H0z" fill="#3f7a4e"/>
      <circle cx="128" cy="20" r="9" fill="${accent}"/><rect x="8" y="8" width="44" height="8" rx="4" fill="#0008"/>
      <rect x="10" y="10" width="28" height="4" rx="2" fill="#ff6e7f"/>`;
  } else {
    body = `<rect x="16" y="12" width="128" height="${group === 'displays' ? 58 : 66}" rx="5" fill="#0006" stroke="${accent}" stroke-opacity=".6"/>
      <rect x="16" y="12" width="128" height="9" rx="5" fill="${accent}" fill-opacity=".35"/>
      <rect x="24" y="29" width="34" height="34" rx="4" fill="${accent}" fill-opacity=".25"/>
      <rect x="64" y="30" width="70" height="5" rx="2.5" fill="${accent}" fill-opacity=".7"/>
      <rect x="64" y="41" width="56" height="5" rx="2.5" fill="#ffffff55"/><rect x="64" y="52" width="62" height="5" rx="2.5" fill="#ffffff33"/>
      ${group === 'displays' ? `<rect x="52" y="76" width="56" height="8" rx="4" fill="#ffffff30"/>` : ''}`;
  }
  return `<svg class="screen-art${selectable ? ' is-selectable' : ''}" viewBox="0 0 160 90" preserveAspectRatio="xMidYMid slice" aria-hidden="true">
    <rect width="160" height="90" fill="${background}"/>${body}</svg>`;
}

// ---- the picker ----

function screenPicker() {
  return voiceElement('screen-picker', () => document.createElement('dialog'));
}

function screenPickerOpen() {
  return Boolean(document.getElementById('screen-picker')?.open);
}

function screenSettings() {
  if (screenMode === 'custom') return screenCustom ?? screenProfiles.custom[screenQuality];
  return screenProfiles[screenMode][screenQuality];
}

function screenHeightQuality(height) {
  return height > 720 ? 'hd' : 'sd';
}

// Custom mode brings back the user's own pair, and the pressed quality follows its height.
function chooseScreenMode(mode) {
  screenMode = mode;
  if (mode === 'custom' && screenCustom) screenQuality = screenHeightQuality(screenCustom[0]);
}

function screenPickerMarkup() {
  const modes = [['game', 'Игры', 'Более плавное видео'], ['text', 'Демонстрация экрана', 'Более чёткий текст'], ['custom', 'Пользовательский', '']];
  const capture = typeof navigator.mediaDevices?.getDisplayMedia === 'function' && memberVoiceRoom(-1) !== null;
  return `<div class="screen-picker-box">
    <header class="screen-picker-head">
      <div><h2 id="screen-picker-title">Демонстрация экрана</h2><p id="screen-picker-note">Демо-источники для проверки интерфейса</p></div>
      <button type="button" class="icon-btn" data-screen-action="close" title="Закрыть" aria-label="Закрыть">${icon('close')}</button>
    </header>
    <div class="screen-tabs" role="group" aria-label="Тип источника"></div>
    <div class="screen-sources" role="group" aria-label="Выберите источник"></div>
    <footer class="screen-picker-foot">
      <div class="screen-summary" role="status"><strong></strong><small></small></div>
      <div class="screen-quality" role="group" aria-label="Качество трансляции">
        <button type="button" data-screen-quality="sd">SD</button><button type="button" data-screen-quality="hd">HD</button>
      </div>
      <button type="button" class="screen-start" data-screen-action="start" disabled>Начать демо</button>
      ${capture ? '<button type="button" class="screen-start" data-screen-action="capture">Выбрать экран</button>' : ''}
      <button type="button" class="icon-btn screen-settings" data-screen-action="settings" title="Настройки трансляции" aria-label="Настройки трансляции" aria-expanded="false" aria-controls="screen-options">${icon('gear')}</button>
      <div id="screen-options" class="screen-options" hidden>
        <fieldset><legend>Режим трансляции</legend>
          ${modes.map(([value, label, hint]) => `<label class="screen-mode"><input type="radio" name="screen-mode" value="${value}"${screenMode === value ? ' checked' : ''}>
            <span>${label}${hint ? `<small>${hint}</small>` : ''}</span></label>`).join('')}
        </fieldset>
        <label class="field check"><input type="checkbox" id="screen-mute"><span>Заглушить звук трансляции</span></label>
        <details class="screen-advanced"><summary>Расширенные</summary>
          <label class="field"><span>Разрешение</span><select id="screen-resolution">
            ${[720, 1080, 1440].map((h) => `<option value="${h}">${h}p</option>`).join('')}</select></label>
          <label class="field"><span>Частота кадров</span><select id="screen-fps">
            ${[5, 15, 30, 60].map((r) => `<option value="${r}"${r === 30 ? ' selected' : ''}>${countNoun(r, frameNouns)}</option>`).join('')}</select></label>
        </details>
      </div>
    </footer>
  </div>`;
}

function openScreenPicker() {
  const picker = screenPicker();
  screenGroup = 'apps';
  screenSource = null;
  picker.setAttribute('aria-labelledby', 'screen-picker-title');
  picker.setAttribute('aria-describedby', 'screen-picker-note');
  picker.className = 'screen-picker';
  picker.innerHTML = screenPickerMarkup();
  renderScreenSources();
  updateScreenPicker();
  if (!picker.open) picker.showModal();
  picker.querySelector('[data-screen-tab][aria-pressed="true"]')?.focus();
}

function closeScreenPicker() {
  const picker = document.getElementById('screen-picker');
  if (picker?.open) picker.close();
}

function renderScreenSources() {
  const picker = screenPicker();
  const [group, , groupIcon, sources] = screenGroupEntry(screenGroup);
  picker.querySelector('.screen-tabs').innerHTML = screenGroups.map(([id, label, tabIcon]) =>
    `<button type="button" data-screen-tab="${id}" ${selected(id === group)}>${icon(tabIcon)}<span>${label}</span></button>`).join('');
  const list = picker.querySelector('.screen-sources');
  list.innerHTML = sources.map(([label, art], index) =>
    `<button type="button" class="screen-source" data-screen-source="${index}" ${selected(index === screenSource)}>
      <span class="screen-source-art">${screenPreviewArt(group, art, true)}<span class="screen-check" aria-hidden="true">✓</span></span>
      <span class="screen-source-label">${icon(groupIcon)}${label}</span></button>`).join('');
  list.scrollTop = 0;
}

function updateScreenPicker() {
  const picker = screenPicker();
  const [, , , sources] = screenGroupEntry(screenGroup);
  for (const button of picker.querySelectorAll('[data-screen-source]')) {
    button.setAttribute('aria-pressed', String(Number(button.dataset.screenSource) === screenSource));
  }
  for (const button of picker.querySelectorAll('[data-screen-quality]')) {
    button.setAttribute('aria-pressed', String(button.dataset.screenQuality === screenQuality));
  }
  const mode = picker.querySelector(`[name="screen-mode"][value="${screenMode}"]`);
  if (mode) mode.checked = true;
  const profile = screenProfiles[screenMode];
  const [height, rate] = screenSettings();
  picker.querySelector('#screen-resolution').value = String(height);
  picker.querySelector('#screen-fps').value = String(rate);
  const source = screenSource === null ? null : sources[screenSource]?.[0];
  const muted = picker.querySelector('#screen-mute')?.checked;
  picker.querySelector('.screen-summary strong').textContent = source ? `${source} · ${profile.label}` : profile.label;
  picker.querySelector('.screen-summary small').textContent =
    `${profile.hint} · ${height}p · ${countNoun(rate, frameNouns)}${muted ? ' · Без звука' : ''}`;
  picker.querySelector('[data-screen-action="start"]').disabled = screenSource === null;
}

// `moveFocus` false: a click elsewhere closed the panel, and the focus stays on what the person clicked.
function toggleScreenOptions(open, moveFocus = true) {
  const picker = screenPicker();
  const panel = picker.querySelector('#screen-options');
  const button = picker.querySelector('[data-screen-action="settings"]');
  if (panel.hidden === !open) return;
  panel.hidden = !open;
  button.setAttribute('aria-expanded', String(open));
  fitScreenOptions();
  if (!moveFocus) return;
  if (open) picker.querySelector('[name="screen-mode"]:checked')?.focus();
  else button.focus();
}

// The options float above the foot, over the sources. On a small window they would reach over the title and the
// close button: the sources' area grows as far as the window lets the picker grow, and what still does not fit
// scrolls inside the panel.
function fitScreenOptions() {
  const picker = screenPicker();
  const box = picker.querySelector('.screen-picker-box');
  const panel = picker.querySelector('#screen-options');
  if (!box || !panel) return;
  box.style.removeProperty('--screen-options-room');
  panel.style.maxHeight = '';
  if (panel.hidden) return;
  const room = () => picker.querySelector('.screen-picker-foot').getBoundingClientRect().top - 6 -
    picker.querySelector('.screen-picker-head').getBoundingClientRect().bottom;
  const missing = panel.offsetHeight - room();
  if (missing > 0) box.style.setProperty('--screen-options-room', `${box.offsetHeight + missing}px`);
  panel.style.maxHeight = `${room()}px`;
}

function onScreenPickerClick(event) {
  const picker = event.currentTarget;
  if (event.target === picker) {
    closeScreenPicker();
    return;
  }
  const panel = picker.querySelector('#screen-options');
  const optionsButton = event.target.closest('[data-screen-action="settings"]');
  if (panel && !panel.hidden && !panel.contains(event.target) && !optionsButton) toggleScreenOptions(false, false);
  // The radio is already checked when its click arrives, and the redraw below would check the old one again.
  const mode = event.target.closest('[name="screen-mode"]');
  const tab = event.target.closest('[data-screen-tab]');
  const source = event.target.closest('[data-screen-source]');
  const quality = event.target.closest('[data-screen-quality]');
  const action = event.target.closest('[data-screen-action]')?.dataset.screenAction;
  if (mode) {
    chooseScreenMode(mode.value);
  } else if (tab && tab.dataset.screenTab !== screenGroup) {
    screenGroup = tab.dataset.screenTab;
    screenSource = null;
    renderScreenSources();
    picker.querySelector(`[data-screen-tab="${screenGroup}"]`)?.focus();
  } else if (source) {
    screenSource = Number(source.dataset.screenSource);
  } else if (quality) {
    screenQuality = quality.dataset.screenQuality;
    if (screenMode === 'custom') screenCustom = [screenProfiles.custom[screenQuality][0], screenSettings()[1]];
  } else if (optionsButton) {
    toggleScreenOptions(panel.hidden);
  } else if (action === 'close') {
    closeScreenPicker();
    return;
  } else if (action === 'capture') {
    startScreenCapture(event.target.closest('button'));
  } else if (action === 'start' && screenSource !== null) {
    startDemoStream();
    return;
  }
  if (picker.open) updateScreenPicker();
}

function onScreenPickerChange(event) {
  const control = event.target;
  if (control.name === 'screen-mode') chooseScreenMode(control.value);
  if (control.id === 'screen-resolution' || control.id === 'screen-fps') {
    const picker = screenPicker();
    screenCustom = [Number(picker.querySelector('#screen-resolution').value), Number(picker.querySelector('#screen-fps').value)];
    screenMode = 'custom';
    screenQuality = screenHeightQuality(screenCustom[0]);
  }
  updateScreenPicker();
}

const screenPickerElement = screenPicker();
screenPickerElement.addEventListener('click', onScreenPickerClick);
screenPickerElement.addEventListener('change', onScreenPickerChange);
// "Расширенные" opening or closing changes what the options need; its toggle event does not bubble.
screenPickerElement.addEventListener('toggle', (event) => {
  if (event.target.matches?.('.screen-advanced')) fitScreenOptions();
}, true);
addEventListener('resize', () => {
  if (screenPickerOpen()) fitScreenOptions();
});
// Escape with the options open closes only them; the close request that follows the key is swallowed. Chromium
// sends none after a cancelled key, so the mark lasts until the next key, however soon a second Escape comes.
let screenEscapeTaken = false;

screenPickerElement.addEventListener('keydown', (event) => {
  screenEscapeTaken = false;
  const panel = screenPickerElement.querySelector('#screen-options');
  if (event.key !== 'Escape' || !panel || panel.hidden) return;
  event.preventDefault();
  screenEscapeTaken = true;
  toggleScreenOptions(false);
});

screenPickerElement.addEventListener('cancel', (event) => {
  if (screenEscapeTaken) event.preventDefault();
  screenEscapeTaken = false;
});

// ---- starting and stopping ----

function ownStreamRoom() {
  for (const [id, room] of serverPresence()) if (room.streams.has(-1)) return id;
  return null;
}

function showOwnStream(roomId, stream) {
  serverPresence().get(roomId).streams.set(-1, stream);
  state.channel = roomId;
  render();
}

function startDemoStream() {
  const [group, , , sources] = screenGroupEntry(screenGroup);
  const [label, art] = sources[screenSource];
  const [height, rate] = screenSettings();
  closeScreenPicker();
  const roomId = memberVoiceRoom(-1);
  if (roomId) {
    dropLocalCapture();
    showOwnStream(roomId, { name: label, art, group, quality: `${height}p · ${countNoun(rate, frameNouns)}` });
    concept.querySelector('[data-action="stopVoiceStream"]')?.focus();
  }
  showNotice(`Демо: ${label} выбран для трансляции`);
}

const surfaceNames = { monitor: 'Весь экран', window: 'Окно', browser: 'Вкладка' };

// Chromium answers a cancelled picker with NotAllowedError, as it does a real denial; only the permission state
// tells the two apart.
async function screenCaptureCancelled(error) {
  if (error?.name === 'AbortError') return true;
  if (error?.name !== 'NotAllowedError') return false;
  try {
    const permission = await navigator.permissions.query({ name: 'display-capture' });
    return permission.state !== 'denied';
  } catch {
    return true;
  }
}

async function startScreenCapture(button) {
  const roomId = memberVoiceRoom(-1);
  if (!roomId || !button) return;
  button.disabled = true;
  const [height, rate] = screenSettings();
  const muted = screenPicker().querySelector('#screen-mute').checked;
  const controller = typeof CaptureController === 'function' ? new CaptureController() : null;
  try {
    const options = { video: { height: { ideal: height }, frameRate: { ideal: rate } }, audio: !muted };
    if (controller) options.controller = controller;
    const capture = await navigator.mediaDevices.getDisplayMedia(options);
    // Sharing another tab would bring it to the front and hide this page.
    try {
      controller?.setFocusBehavior?.('no-focus-change');
    } catch {
      // too late or not a tab: the browser keeps its own choice
    }
    if (!screenPickerOpen() || memberVoiceRoom(-1) !== roomId) {
      for (const track of capture.getTracks()) track.stop();
      return;
    }
    dropLocalCapture();
    localCapture = capture;
    const track = capture.getVideoTracks()[0];
    track?.addEventListener('ended', () => {
      if (localCapture === capture) stopLocalStream();
    });
    const actual = track?.getSettings?.() ?? {};
    const quality = [actual.height ? `${actual.height}p` : '', actual.frameRate ? countNoun(Math.round(actual.frameRate), frameNouns) : '']
      .filter(Boolean).join(' · ');
    closeScreenPicker();
    showOwnStream(roomId, { name: surfaceNames[actual.displaySurface] ?? 'Демонстрация экрана', group: 'screens', art: 'desktop', quality });
  } catch (error) {
    if (!(await screenCaptureCancelled(error))) showNotice('Браузер не предоставил доступ к экрану');
  } finally {
    if (button.isConnected) button.disabled = false;
  }
}

function dropLocalCapture() {
  if (localCapture) for (const track of localCapture.getTracks()) track.stop();
  localCapture = null;
  voiceGrid = false;
}

// A track stopped by script fires no "ended", so the entry goes here too, or an empty viewer would stay.
function releaseLocalStream(redraw = true) {
  const hadFocus = Boolean(document.activeElement?.closest?.('[data-action="stopVoiceStream"], #screen-viewer'));
  dropLocalCapture();
  const roomId = ownStreamRoom();
  if (roomId) serverPresence().get(roomId).streams.delete(-1);
  dropScreenViewer();
  if (!redraw || !roomId) return;
  render();
  if (hadFocus) focusScreenButton();
}

// A stop leaves the focus on "Показать экран"; on a narrow window with the channel column closed that button is out
// of reach, and the header's button that opens the column takes it.
function focusScreenButton() {
  focusInReach(...concept.querySelectorAll('[data-action="screen"]'), channelListToggle());
}

function stopLocalStream() {
  releaseLocalStream(true);
}

// ---- the viewer ----

function renderScreenViewer() {
  return '<div class="screen-viewer-slot" data-screen-viewer-slot></div>';
}

// Full screen is the whole page with the viewer drawn over it (see screen.css), so it never takes the viewer out of
// the app root, whose listeners serve the tiles, nor out of reach of the notice and the menus in the body.
function screenViewerFull() {
  return Boolean(screenViewer) && document.fullscreenElement === document.documentElement;
}

function dropScreenViewer() {
  clearTimeout(screenViewerTimer);
  if (screenViewerFull()) document.exitFullscreen().catch(() => {});
  screenViewer?.remove();
  screenViewer = null;
  screenVolumeOpen = false;
}

function makeScreenViewer() {
  const viewer = document.createElement('div');
  viewer.id = 'screen-viewer';
  viewer.className = 'screen-viewer';
  viewer.setAttribute('role', 'region');
  viewer.setAttribute('aria-label', 'Демонстрация экрана');
  viewer.tabIndex = 0;
  viewer.innerHTML = `<div class="screen-viewer-main"><div class="screen-viewer-picture"></div><div class="screen-viewer-tiles"></div></div>
    <div class="screen-overlay screen-overlay-top"></div><div class="screen-overlay screen-overlay-bottom"></div>`;
  viewer.addEventListener('click', onScreenViewerClick);
  viewer.addEventListener('input', onScreenViewerInput);
  viewer.addEventListener('pointermove', () => {
    viewer.dataset.active = 'true';
    clearTimeout(screenViewerTimer);
    screenViewerTimer = setTimeout(() => delete viewer.dataset.active, 1900);
  });
  return viewer;
}

function viewerButton(command, iconName, label, extra = '') {
  return `<button type="button" class="screen-control" id="screen-control-${command}" data-screen-viewer="${command}" title="${label}" aria-label="${label}" ${extra}>${icon(iconName)}</button>`;
}

function screenViewerControls() {
  const hasSound = Boolean(localCapture?.getAudioTracks().length);
  const open = hasSound && screenVolumeOpen;
  const volume = hasSound
    ? `<span class="screen-volume">${viewerButton('volume', 'speaker', 'Громкость трансляции', `aria-expanded="${open}"`)}
        <span class="screen-volume-pop"${open ? '' : ' hidden'}><input type="range" name="stream-volume" min="0" max="100" value="${streamVolume}" aria-label="Громкость трансляции" orient="vertical"></span></span>`
    : viewerButton('novolume', 'speaker', 'У источника нет звука', 'disabled');
  return `${viewerButton('grid', voiceGrid ? 'screen' : 'users', voiceGrid ? 'Развернуть трансляцию' : 'Показать участников комнаты')}
    ${viewerButton('mic', 'mic', state.mic ? 'Включить микрофон' : 'Выключить микрофон', selected(state.mic))}
    ${viewerButton('deaf', 'headset', state.deaf ? 'Включить звук' : 'Выключить звук', selected(state.deaf))}
    ${viewerButton('settings', 'gear', 'Настройки голоса и видео')}
    <button type="button" class="screen-stop" id="screen-control-stop" data-screen-viewer="stop" title="Остановить показ" aria-label="Остановить показ">${icon('hangup')}</button>
    ${volume}
    ${viewerButton('fullscreen', ...screenFullscreenLook(), selected(screenViewerFull()))}`;
}

// The one control that leaves full screen says so, however full screen was entered or left (Escape too).
function screenFullscreenLook() {
  return screenViewerFull() ? ['shrink', 'Выйти из полноэкранного режима'] : ['expand', 'Полноэкранный режим'];
}

function markScreenFullscreen() {
  const button = screenViewer?.querySelector('[data-screen-viewer="fullscreen"]');
  if (!button) return;
  const [name, label] = screenFullscreenLook();
  button.title = label;
  button.setAttribute('aria-label', label);
  button.setAttribute('aria-pressed', String(screenViewerFull()));
  button.innerHTML = icon(name);
}

// Drawn again for the grid, the call switches and anyone coming or going: the controls and tiles drawn the same stay,
// with the focus and a menu opened on a tile; a focused control drawn anew gets the focus back.
function fillScreenViewer(viewer, roomId, room) {
  const focused = viewer.contains(document.activeElement) ? document.activeElement : null;
  const back = focused && focusSelector(focused);
  const stream = room.streams.get(-1);
  const picture = viewer.querySelector('.screen-viewer-picture');
  const wantsVideo = Boolean(localCapture) && stream.group === 'screens';
  if (wantsVideo && !picture.querySelector('video')) picture.innerHTML = '<video muted playsinline></video>';
  if (!wantsVideo) picture.innerHTML = screenPreviewArt(stream.group, stream.art, false);
  viewer.toggleAttribute('data-grid', voiceGrid);
  drawKeeping(viewer.querySelector('.screen-viewer-tiles'), voiceGrid ? voiceStageTiles(roomId, room) : '');
  viewer.querySelector('.screen-overlay-top').innerHTML = `<strong>${escapeHtml(stream.name)}</strong>
    ${stream.quality ? `<small>${escapeHtml(stream.quality)}</small>` : ''}
    <span class="screen-badge">${wantsVideo ? 'Локальный просмотр' : 'Демо'}</span>`;
  if (!localCapture?.getAudioTracks().length) screenVolumeOpen = false;
  drawKeeping(viewer.querySelector('.screen-overlay-bottom'), screenViewerControls());
  viewer.toggleAttribute('data-volume-open', screenVolumeOpen);
  if (focused && !focused.isConnected) {
    const target = back && [...viewer.querySelectorAll(back)].find((element) => !element.disabled);
    (target ?? viewer).focus({ preventScroll: true });
  }
}

// The viewer of the shown room, drawn again in place when someone comes or goes.
function refreshScreenViewer() {
  const roomId = ownStreamRoom();
  if (roomId && screenViewer?.isConnected) fillScreenViewer(screenViewer, roomId, serverPresence().get(roomId));
}

// After every render: the one viewer goes back into the stage and the capture into its video.
function attachStreamPreview() {
  const roomId = ownStreamRoom();
  const slot = concept.querySelector('[data-screen-viewer-slot]');
  if (!roomId) {
    dropScreenViewer();
    return;
  }
  const room = serverPresence().get(roomId);
  screenViewer ??= makeScreenViewer();
  fillScreenViewer(screenViewer, roomId, room);
  if (slot) slot.replaceWith(screenViewer);
  else if (screenViewerFull()) document.exitFullscreen().catch(() => {});
  playScreenPreview();
}

function playScreenPreview() {
  const video = screenViewer?.querySelector('video');
  if (!video || !localCapture) return;
  if (video.srcObject !== localCapture) video.srcObject = localCapture;
  video.volume = streamVolume / 100;
  video.muted = streamVolume === 0 || state.deaf;
  if (video.paused) video.play().catch(() => {});
}

async function toggleScreenFullscreen() {
  if (!screenViewer) return;
  try {
    if (screenViewerFull()) await document.exitFullscreen();
    else await document.documentElement.requestFullscreen();
  } catch {
    showNotice('Полноэкранный режим недоступен');
  }
}

function flipCallSwitch(key) {
  state[key] = !state[key];
  publishTrayVoiceState();
  for (const button of concept.querySelectorAll(`.voice-dock [data-action="${key}"]`)) button.setAttribute('aria-pressed', String(state[key]));
  const roomId = ownStreamRoom();
  if (roomId && screenViewer) fillScreenViewer(screenViewer, roomId, serverPresence().get(roomId));
  playScreenPreview();
  screenViewer?.querySelector(`[data-screen-viewer="${key}"]`)?.focus();
}

const screenViewerCommands = {
  grid: () => {
    voiceGrid = !voiceGrid;
    const roomId = ownStreamRoom();
    fillScreenViewer(screenViewer, roomId, serverPresence().get(roomId));
    screenViewer.querySelector('[data-screen-viewer="grid"]')?.focus();
  },
  mic: () => flipCallSwitch('mic'),
  deaf: () => flipCallSwitch('deaf'),
  settings: () => openDialog('voicePreferences'),
  stop: () => stopLocalStream(),
  volume: (button) => {
    const pop = button.nextElementSibling;
    screenVolumeOpen = pop.hidden;
    pop.hidden = !screenVolumeOpen;
    button.setAttribute('aria-expanded', String(screenVolumeOpen));
    screenViewer.toggleAttribute('data-volume-open', screenVolumeOpen);
    if (screenVolumeOpen) pop.querySelector('input').focus();
  },
  fullscreen: () => toggleScreenFullscreen(),
};

function onScreenViewerClick(event) {
  const button = event.target.closest('[data-screen-viewer]');
  if (!button) return;
  event.stopPropagation();
  screenViewerCommands[button.dataset.screenViewer]?.(button);
}

function onScreenViewerInput(event) {
  if (event.target.name !== 'stream-volume') return;
  streamVolume = Number(event.target.value);
  // The slider then reads as the controls draw it, and a redraw leaves it under the pointer that moves it.
  event.target.setAttribute('value', event.target.value);
  playScreenPreview();
}

document.addEventListener('fullscreenchange', markScreenFullscreen);
