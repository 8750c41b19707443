// The screen-share picker and its local preview: a demo, a real (fake-device) capture, each way a preview stops,
// full screen across redraws, and the refusal texts.

import { test } from 'node:test';
import assert from 'node:assert/strict';

import { voiceServer, joinRoom, openPage, voiceApi, nextVoicePoll, channelRow } from './support/voice.mjs';
import { screenshot } from './support/fixture.mjs';
import { setVisibility } from './support/visibility.mjs';
import { chooseFromMenu } from './support/menus.mjs';

const picker = (page) => page.locator('#screen-picker');

async function openPicker(page) {
  await page.locator('.voice-dock [data-action="screen"]').click();
  await picker(page).locator('[data-screen-source]').first().waitFor();
}

async function startDemo(page) {
  await openPicker(page);
  await picker(page).locator('[data-screen-source="0"]').click();
  await picker(page).locator('[data-screen-action="start"]').click();
  await page.locator('#screen-viewer').waitFor();
}

// What full screen shows is the viewer: it covers the whole screen, inside the full-screen element.
const viewerFillsScreen = (page) => page.evaluate(() => {
  const viewer = document.getElementById('screen-viewer');
  const box = viewer?.getBoundingClientRect();
  return Boolean(document.fullscreenElement?.contains(viewer)) && box.width === innerWidth && box.height === innerHeight &&
    viewer.contains(document.elementFromPoint(innerWidth / 2, innerHeight / 2));
});

// Waits until the element of `selector`, holding `text`, is drawn in full screen: inside the full-screen element and
// topmost at its middle. The hover card lets the pointer through; for the look it is made to take it.
async function waitShownInFullScreen(page, selector, text, timeout = 10000) {
  await page.waitForFunction(([selector, text]) => {
    const element = document.querySelector(selector);
    if (!element?.textContent.includes(text)) return false;
    const box = element.getBoundingClientRect();
    element.style.pointerEvents = 'auto';
    const hit = document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2);
    element.style.pointerEvents = '';
    return Boolean(document.fullscreenElement?.contains(element)) && box.width > 0 && element.contains(hit);
  }, [selector, text], { timeout });
}

// True when the element is topmost at its middle: nothing is drawn over it there.
const topmost = (locator) => locator.evaluate((element) => {
  const box = element.getBoundingClientRect();
  return element.contains(document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2));
});

test('the picker: a demo in a room, its summary, choices dropped with the tab, custom options', async (t) => {
  const s = await voiceServer(t, ['Ада', 'Борис']);
  const [ada, boris] = s.people;
  await joinRoom(ada.page, 'lobby');
  await joinRoom(boris.page, 'lobby');
  const { page } = ada;
  await openPicker(page);
  const summary = picker(page).locator('.screen-summary');
  assert.equal(await summary.locator('strong').textContent(), 'Игры');
  assert.equal(await summary.locator('small').textContent(), 'Плавное видео · 720p · 60 кадров/с');
  const start = picker(page).locator('[data-screen-action="start"]');
  assert.ok(await start.isDisabled());
  await picker(page).locator('[data-screen-source="1"]').click();
  assert.equal(await summary.locator('strong').textContent(), 'Браузер · Игры');
  await picker(page).locator('[data-screen-tab="displays"]').click();
  assert.ok(await start.isDisabled(), 'another tab drops the choice');

  // Custom: 1440p takes HD, and HD then puts 1080p back.
  await picker(page).locator('[data-screen-action="settings"]').click();
  await picker(page).getByText('Расширенные').click();
  await picker(page).locator('#screen-resolution').selectOption('1440');
  assert.equal(await picker(page).locator('[data-screen-quality="hd"]').getAttribute('aria-pressed'), 'true');
  assert.ok(await picker(page).locator('[name="screen-mode"][value="custom"]').isChecked());
  await picker(page).locator('[data-screen-quality="hd"]').click();
  assert.equal(await picker(page).locator('#screen-resolution').inputValue(), '1080');
  assert.ok(await picker(page).locator('#screen-options').isHidden(), 'a click outside the options closes them');
  const optionsButton = picker(page).locator('[data-screen-action="settings"]');
  await optionsButton.click();
  assert.ok(await picker(page).locator('[name="screen-mode"][value="custom"]').evaluate((r) => r === document.activeElement));
  await optionsButton.click();
  assert.ok(await picker(page).locator('#screen-options').isHidden());
  assert.equal(await optionsButton.getAttribute('aria-expanded'), 'false');
  assert.ok(await optionsButton.evaluate((b) => b === document.activeElement));

  await picker(page).locator('[data-screen-source="0"]').click();
  await start.click();
  await page.getByText('Демо: Экран 1 выбран для трансляции').waitFor();
  await page.locator('#screen-viewer .screen-badge', { hasText: 'Демо' }).waitFor();
  assert.equal(await page.locator('.voice-dock [data-action="stopVoiceStream"]').getAttribute('aria-pressed'), 'true');
  assert.ok(await page.locator('.paper-voice-roster [data-person="-1"] .voice-live').isVisible());
  // Nobody else sees it, also once his page has asked the server again.
  await nextVoicePoll(boris.page);
  assert.equal(await boris.page.locator('.voice-live').count(), 0);

  // The own hover card shows the live part.
  await page.locator('.paper-voice-roster [data-person="-1"]').hover();
  await page.locator('#voice-member-tip[data-live]').waitFor();
  assert.match(await page.locator('#voice-member-tip').textContent(), /Экран 1 · статичный кадр/);

  await page.locator('.voice-dock [data-action="stopVoiceStream"]').click();
  await page.locator('#screen-viewer').waitFor({ state: 'detached' });
  assert.ok(await page.locator('.voice-dock [data-action="screen"]').evaluate((b) => b === document.activeElement));
  s.assertClean();
});

test('a demo outside a room sets nothing; without the right to stream the picker stays shut', async (t) => {
  const s = await voiceServer(t, ['Ада', 'Борис']);
  const [ada, boris] = s.people;
  await ada.page.evaluate(() => openScreenPicker());
  await picker(ada.page).locator('[data-screen-source="0"]').click();
  assert.equal(await picker(ada.page).locator('[data-screen-action="capture"]').count(), 0, 'no capture outside a room');
  await picker(ada.page).locator('[data-screen-action="start"]').click();
  await ada.page.getByText('Демо: Marovale выбран для трансляции').waitFor();
  assert.equal(await ada.page.locator('#screen-viewer').count(), 0);

  // @everyone loses "stream"; Boris's page learns it from the directory and refuses before opening anything.
  const role = await voiceApi(s.server, ada.account, 'POST', '/api/roles', {
    id: 0, name: '@everyone', color: '#a7c4cd',
    config: { style: 'solid', secondary: '#8ab7ff', icon: null, hoist: false, rights: { view_channels: true, send_messages: true, connect_voice: true } },
  });
  assert.equal(role.status, 200, await role.text());
  await openPage(boris, s.server);
  await boris.page.waitForFunction(() => liveDirectoryReady && liveDirectory.rights.stream === false);
  await joinRoom(boris.page, 'lobby');
  await boris.page.locator('.voice-dock [data-action="screen"]').click();
  await boris.page.getByText('Нет права показывать экран').waitFor();
  assert.ok(!(await picker(boris.page).evaluate((dialog) => dialog.open)));
  s.assertClean();
});

test('a real capture shows only locally and stops by the button, by the browser, and by leaving; a hidden page keeps it', async (t) => {
  const s = await voiceServer(t, ['Ада', 'Борис']);
  const [ada, boris] = s.people;
  const { page } = ada;
  await joinRoom(page, 'lobby');
  await joinRoom(boris.page, 'lobby');
  const capture = async () => {
    await openPicker(page);
    await picker(page).locator('[data-screen-action="capture"]').click();
    await page.locator('#screen-viewer .screen-badge', { hasText: 'Локальный просмотр' }).waitFor();
    await page.waitForFunction(() => {
      const video = document.querySelector('#screen-viewer video');
      return video && !video.paused && video.videoHeight > 0;
    });
  };
  await capture();
  assert.equal(await page.locator('#screen-viewer .screen-overlay-top strong').textContent(), 'Весь экран');
  assert.match(await page.locator('#screen-viewer .screen-overlay-top small').textContent(), /^720p · \d+ кадров\/с$/);
  assert.ok(await page.evaluate(() => document.querySelector('#screen-viewer video').muted), 'the preview starts silent');
  await nextVoicePoll(boris.page);
  assert.equal(await boris.page.locator('.voice-live').count(), 0);

  // A hidden page keeps the capture (sharing a tab hides this one).
  await setVisibility(page, false);
  assert.ok(await page.evaluate(() => localCapture !== null && localCapture.active));

  // Full screen survives the redraw that a voice change causes.
  await page.locator('#screen-control-fullscreen').click();
  await page.waitForFunction(() => document.fullscreenElement);
  assert.ok(await viewerFillsScreen(page));
  await boris.page.getByRole('button', { name: 'Отключиться от голосового' }).click();
  await page.waitForFunction(() => document.querySelectorAll('.paper-voice-roster [data-voice-member]').length === 1);
  assert.ok(await viewerFillsScreen(page), 'still full screen after the redraw');
  await page.locator('#screen-control-fullscreen').click();
  await page.waitForFunction(() => !document.fullscreenElement && document.querySelector('.paper-inner #screen-viewer'));

  // Each way it stops leaves no viewer and no live label.
  const stopped = async () => {
    await page.locator('#screen-viewer').waitFor({ state: 'detached' });
    assert.equal(await page.locator('.voice-live').count(), 0);
    assert.ok(await page.evaluate(() => localCapture === null));
  };
  await page.locator('#screen-control-stop').click();
  await stopped();
  await capture();
  await page.evaluate(() => localCapture.getVideoTracks()[0].dispatchEvent(new Event('ended')));
  await stopped();
  await capture();
  const track = await page.evaluateHandle(() => localCapture.getVideoTracks()[0]);
  await page.getByRole('button', { name: 'Отключиться от голосового' }).click();
  await stopped();
  assert.equal(await track.evaluate((t) => t.readyState), 'ended');
  s.assertClean();
});

test('in full screen the tiles open the profile, the hover card and the member menu, and notices show over the viewer', async (t) => {
  const s = await voiceServer(t, ['Ада', 'Борис']);
  const [ada, boris] = s.people;
  const { page } = ada;
  await joinRoom(page, 'lobby');
  await joinRoom(boris.page, 'lobby');
  await startDemo(page);
  await page.locator('#screen-control-grid').click();
  await page.locator('#screen-control-fullscreen').click();
  await page.waitForFunction(() => document.fullscreenElement);
  assert.ok(await viewerFillsScreen(page));

  // The viewer's own settings: the notice of the save is seen over the viewer.
  await page.locator('#screen-control-settings').click();
  await page.locator('#settings[open] button[type="submit"]').click();
  await waitShownInFullScreen(page, '.notice:not([hidden])', 'Настройки звука сохранены');

  const tile = page.locator('#screen-viewer .voice-tile', { hasText: 'Борис' });
  await tile.click();
  await waitShownInFullScreen(page, '#settings[open]', 'Борис');
  await page.locator('#settings[open] [data-action="closeDialog"]').first().click();

  // Hover card and member menu; a redraw may close either before it is seen, and the person tries again.
  for (let attempt = 1; ; attempt++) {
    await page.mouse.move(5, 5);
    await tile.hover();
    try {
      await waitShownInFullScreen(page, '#voice-member-tip:not([hidden])', 'Борис', 5000);
      break;
    } catch (error) {
      if (attempt >= 4) throw error;
    }
  }
  await chooseFromMenu(page, tile, '#paper-member-menu', async (menu) => {
    await waitShownInFullScreen(page, '#paper-member-menu:not([hidden])', 'Копировать ID пользователя', 5000);
    await menu.getByText('Копировать ID пользователя', { exact: true }).click();
  });
  await waitShownInFullScreen(page, '.notice:not([hidden])', 'ID скопирован');
  assert.ok(await viewerFillsScreen(page), 'still full screen');
  s.assertClean();
});

test('someone coming and going leaves the open volume control, the channel menu and a tile\'s menu as they were', async (t) => {
  const s = await voiceServer(t, ['Ада', 'Борис', 'Вера']);
  const [ada, boris, vera] = s.people;
  const { page } = ada;
  await joinRoom(page, 'lobby');
  await joinRoom(boris.page, 'lobby');
  await openPicker(page);
  await picker(page).locator('[data-screen-action="capture"]').click();
  await page.locator('#screen-viewer .screen-badge', { hasText: 'Локальный просмотр' }).waitFor();
  const inLobby = (count) => channelRow(page, 'lobby').locator('.paper-channel-count', { hasText: count }).waitFor({ state: 'attached' });
  await inLobby('2');
  const comeAndGo = [() => joinRoom(vera.page, 'lobby'), '3', () => vera.page.getByRole('button', { name: 'Отключиться от голосового' }).click(), '2'];
  let turn = 0;
  const someoneMoves = async () => {
    const [move, count] = comeAndGo.slice((turn++ % 2) * 2);
    await move();
    await inLobby(count);
  };
  const focusIn = (selector) => page.evaluate((selector) => Boolean(document.activeElement?.closest(selector)), selector);

  // The volume control stays open over the viewer's controls drawn again, by others and by its own buttons.
  const volume = page.locator('#screen-control-volume');
  const pop = page.locator('#screen-viewer .screen-volume-pop');
  const volumeOpen = async (what) => {
    assert.ok(await pop.isVisible(), `${what}: the volume control stays open`);
    assert.equal(await volume.getAttribute('aria-expanded'), 'true', what);
    assert.ok(await page.locator('#screen-viewer[data-volume-open]').count(), what);
  };
  await volume.click();
  await pop.locator('input').fill('40');
  await someoneMoves();
  await volumeOpen('someone joins');
  assert.ok(await focusIn('.screen-volume-pop input'), 'the slider keeps the focus');
  assert.equal(await pop.locator('input').inputValue(), '40');
  for (const button of ['mic', 'deaf', 'grid']) {
    await page.locator(`#screen-control-${button}`).click();
    await volumeOpen(button);
    assert.ok(await focusIn(`#screen-control-${button}`), `${button} keeps the focus`);
  }
  await volume.click();
  assert.ok(await pop.isHidden());
  assert.equal(await page.locator('#screen-viewer[data-volume-open]').count(), 0, 'closed, the overlays may fade again');

  // Menus that hang from what the change does not draw anew stay open with their focus.
  const menus = [
    ['the channel menu', channelRow(page, 'general'), '#paper-channel-menu', false],
    ['a full-screen tile\'s member menu', page.locator('#screen-viewer .voice-tile', { hasText: 'Борис' }), '#paper-member-menu', true],
  ];
  for (const [name, anchor, menu, fullScreen] of menus) {
    if (fullScreen) {
      // The tiles stand beside the picture.
      if (!(await page.locator('#screen-viewer[data-grid]').count())) await page.locator('#screen-control-grid').click();
      await page.locator('#screen-control-fullscreen').click();
      await page.waitForFunction(() => document.fullscreenElement);
    }
    await anchor.click({ button: 'right' });
    await page.locator(menu).waitFor();
    await someoneMoves();
    assert.ok(await page.locator(menu).isVisible(), `${name} stays open`);
    assert.ok(await focusIn(menu), `${name} keeps the focus`);
    await page.keyboard.press('Escape');
    await page.locator(menu).waitFor({ state: 'hidden' });
  }
  assert.ok(await page.evaluate(() => document.fullscreenElement), 'still full screen');
  s.assertClean();
});

test('the viewer\'s overlays fade after a mouse click and stay while a control has keyboard focus', async (t) => {
  const s = await voiceServer(t, ['Ада']);
  const { page } = s.people[0];
  await joinRoom(page, 'lobby');
  await startDemo(page);
  const overlays = (opacity) => page.waitForFunction((want) => [...document.querySelectorAll('#screen-viewer .screen-overlay')]
    .every((overlay) => getComputedStyle(overlay).opacity === want && overlay.getAnimations().length === 0), opacity);
  await page.locator('#screen-control-grid').click();
  assert.equal(await page.evaluate(() => document.activeElement.id), 'screen-control-grid', 'the pressed button keeps the focus');
  // The pointer leaves the viewer; its last move there counts for 1.9 s.
  await page.mouse.move(5, 5);
  await overlays('0');
  await page.keyboard.press('Tab');
  await overlays('1');
  assert.ok(await page.evaluate(() => document.activeElement.closest('.screen-overlay') && !document.getElementById('screen-viewer').dataset.active));
  s.assertClean();
});

test('the full-screen button says when it leaves full screen, and never looks like the grid button', async (t) => {
  const s = await voiceServer(t, ['Ада']);
  const { page } = s.people[0];
  await joinRoom(page, 'lobby');
  await startDemo(page);
  const looks = () => page.evaluate(() => ['grid', 'fullscreen'].map((name) => {
    const button = document.getElementById(`screen-control-${name}`);
    return { label: button.getAttribute('aria-label'), title: button.title, pressed: button.getAttribute('aria-pressed'),
      drawing: button.querySelector('svg').innerHTML, focused: button === document.activeElement };
  }));
  // The button is marked on fullscreenchange, which may come a frame after the element changed.
  const full = (on) => page.waitForFunction((on) => Boolean(document.fullscreenElement) === on
    && document.getElementById('screen-control-fullscreen')?.getAttribute('aria-pressed') === String(on), on);
  // What the person does, then the grid button's label, the full-screen button's label and pressed state.
  const steps = [
    ['at the start', async () => {}, 'Показать участников комнаты', 'Полноэкранный режим', 'false'],
    ['with the room\'s tiles', () => page.locator('#screen-control-grid').click(), 'Развернуть трансляцию', 'Полноэкранный режим', 'false'],
    ['full screen by the keyboard', async () => {
      await page.locator('#screen-control-fullscreen').focus();
      await page.keyboard.press('Enter');
      await full(true);
    }, 'Развернуть трансляцию', 'Выйти из полноэкранного режима', 'true'],
    ['the broadcast alone in full screen', () => page.locator('#screen-control-grid').click(), 'Показать участников комнаты', 'Выйти из полноэкранного режима', 'true'],
    ['full screen left by the button', async () => {
      await page.locator('#screen-control-fullscreen').click();
      await full(false);
    }, 'Показать участников комнаты', 'Полноэкранный режим', 'false'],
    ['full screen left by the browser', async () => {
      await page.locator('#screen-control-fullscreen').click();
      await full(true);
      await page.evaluate(() => document.exitFullscreen());
      await full(false);
    }, 'Показать участников комнаты', 'Полноэкранный режим', 'false'],
  ];
  const drawings = new Map();
  for (const [place, act, gridLabel, fullLabel, pressed] of steps) {
    await act();
    const [grid, fullscreen] = await looks();
    assert.deepEqual([grid.label, grid.title], [gridLabel, gridLabel], place);
    assert.deepEqual([fullscreen.label, fullscreen.title, fullscreen.pressed], [fullLabel, fullLabel, pressed], place);
    assert.notEqual(grid.drawing, fullscreen.drawing, `${place}: the two buttons look apart`);
    if (place === 'full screen by the keyboard') assert.ok(fullscreen.focused, 'the pressed button keeps the focus');
    drawings.set(fullLabel, fullscreen.drawing);
  }
  assert.equal(new Set(drawings.values()).size, 2, 'entering and leaving full screen look apart');
  s.assertClean();
});

test('"Остановить показ" pressed by keyboard leaves the focus on "Показать экран", also from full screen', async (t) => {
  const s = await voiceServer(t, ['Ада']);
  const { page } = s.people[0];
  await joinRoom(page, 'lobby');
  for (const [place, width, full, focused] of [
    ['in the stage', 1280, false, '.voice-dock [data-action="screen"]'],
    ['in full screen', 1280, true, '.voice-dock [data-action="screen"]'],
    // The dock stands in the closed channel column: the header's button that opens it.
    ['at 600 px', 600, false, '.paper-main [data-concept="paperNav"]'],
  ]) {
    await page.setViewportSize({ width: 1280, height: 800 });
    await startDemo(page);
    await page.setViewportSize({ width, height: 800 });
    if (full) {
      await page.locator('#screen-control-fullscreen').click();
      await page.waitForFunction(() => document.fullscreenElement);
    }
    await page.locator('#screen-control-stop').focus();
    await page.keyboard.press('Enter');
    await page.locator('#screen-viewer').waitFor({ state: 'detached' });
    assert.ok(await page.evaluate((selector) => document.activeElement.matches(selector), focused), place);
    await page.waitForFunction(() => !document.fullscreenElement);
  }
  s.assertClean();
});

test('on a phone the open options leave the picker\'s title and close button free, and each tab reads whole', async (t) => {
  const s = await voiceServer(t, ['Ада']);
  const { page } = s.people[0];
  await joinRoom(page, 'lobby');
  const box = picker(page);
  for (const [width, height] of [[390, 844], [360, 740]]) {
    await page.setViewportSize({ width, height });
    if (!(await page.evaluate(() => conceptState.paperNav))) await page.locator('.nav-overlay-button').click();
    await page.locator('.voice-call [data-action="screen"]').click();
    await box.locator('[data-screen-action="settings"]').click();
    await box.getByText('Расширенные').click();
    await box.locator('#screen-fps').waitFor();
    const where = `${width} px`;
    assert.ok(await topmost(box.locator('#screen-picker-title')), `${where}: the title`);
    assert.ok(await topmost(box.locator('[data-screen-action="close"]')), `${where}: the close button`);
    assert.ok(await box.evaluate((dialog) => {
      const outer = dialog.getBoundingClientRect();
      const panel = dialog.querySelector('#screen-options').getBoundingClientRect();
      return panel.left >= outer.left && panel.right <= outer.right;
    }), `${where}: the options inside the picker`);
    assert.deepEqual(await box.locator('[data-screen-tab] span').evaluateAll((labels) =>
      labels.filter((label) => label.scrollWidth > label.clientWidth).map((label) => label.textContent)), [], `${where}: tabs cut`);
    await page.keyboard.press('Escape');
    await page.keyboard.press('Escape');
    await page.waitForFunction(() => !document.getElementById('screen-picker').open);
  }
  s.assertClean();
});

test('a cancelled picker says nothing; a denied screen or a failure shows the refusal', async (t) => {
  const s = await voiceServer(t, ['Ада'], { open: false });
  const person = s.people[0];
  await person.context.addInitScript(() => {
    navigator.mediaDevices.getDisplayMedia = () => Promise.reject(new DOMException('x', window.__screenError || 'NotAllowedError'));
    const query = navigator.permissions.query.bind(navigator.permissions);
    navigator.permissions.query = (d) => (d.name === 'display-capture' && window.__screenDenied
      ? Promise.resolve({ state: 'denied' }) : query(d));
  });
  await openPage(person, s.server);
  const { page } = person;
  await joinRoom(page, 'lobby');
  // Kept in the page: the notice is shown before the button is enabled again, so it is there once that is seen.
  await page.evaluate(() => {
    window.noticesSeen = [];
    new MutationObserver(() => window.noticesSeen.push(document.querySelector('.notice').textContent))
      .observe(document.querySelector('.notice'), { childList: true, characterData: true, subtree: true });
  });
  for (const [error, denied, notice] of [
    ['NotAllowedError', false, null],
    ['AbortError', false, null],
    ['NotAllowedError', true, 'Браузер не предоставил доступ к экрану'],
    ['NotReadableError', false, 'Браузер не предоставил доступ к экрану'],
  ]) {
    await page.evaluate(() => { window.noticesSeen = []; });
    await page.evaluate(([e, d]) => { window.__screenError = e; window.__screenDenied = d; }, [error, denied]);
    await openPicker(page);
    await picker(page).locator('[data-screen-action="capture"]').click();
    await page.waitForFunction(() => !document.querySelector('[data-screen-action="capture"]').disabled);
    const shown = await page.evaluate(() => window.noticesSeen);
    assert.deepEqual(shown.filter((text) => text.includes('доступ')), notice ? [notice] : [], `${error} denied=${denied}`);
    await page.keyboard.press('Escape');
  }
  s.assertClean();
});

test('screenshots: the room stage, the call bar, the settings meter and the viewer', async (t) => {
  const s = await voiceServer(t, ['Ада', 'Борис', 'Вера', 'Глеб']);
  const [ada] = s.people;
  for (const person of s.people) await joinRoom(person.page, 'lobby');
  const { page } = ada;
  await page.waitForFunction(() => document.querySelectorAll('.voice-tile').length === 4);
  await screenshot(page, 'voice-stage');
  await screenshot(page.locator('.voice-dock'), 'voice-call-bar');
  await page.locator('.voice-dock [data-action="voicePreferences"]').click();
  await page.locator('[name="voice-profile"][value="studio"]').check();
  await page.getByRole('button', { name: 'Проверить микрофон' }).click();
  await page.waitForFunction(() => Number(document.querySelector('.voice-meter').getAttribute('aria-valuenow')) > 40);
  await screenshot(page, 'voice-settings-meter');
  await page.getByRole('button', { name: 'Отмена' }).click();
  await openPicker(page);
  await screenshot(page, 'screen-picker');
  await picker(page).locator('[data-screen-action="capture"]').click();
  await page.locator('#screen-viewer video').waitFor();
  await page.locator('#screen-viewer').hover();
  // The overlays fade in; the picture is of them shown.
  await page.waitForFunction(() => [...document.querySelectorAll('#screen-viewer .screen-overlay')]
    .every((overlay) => getComputedStyle(overlay).opacity === '1'));
  await screenshot(page, 'screen-viewer');

  // Full screen with the room's tiles and a notice, at each width; then the picker's options on a phone.
  await page.locator('#screen-control-grid').click();
  await page.locator('#screen-control-fullscreen').click();
  await page.waitForFunction(() => document.fullscreenElement);
  for (const [width, height] of [[1280, 800], [600, 800], [390, 844], [360, 740]]) {
    await page.setViewportSize({ width, height });
    await page.locator('#screen-control-settings').click();
    await page.locator('#settings[open] button[type="submit"]').click();
    await waitShownInFullScreen(page, '.notice:not([hidden])', 'Настройки звука сохранены');
    // For the picture the notice stays, and a control with keyboard focus keeps the overlays shown.
    await page.evaluate(() => clearTimeout(noticeTimer));
    await page.keyboard.press('Tab');
    await screenshot(page, `screen-viewer-full-${width}`);
  }
  await page.evaluate(() => (document.querySelector('.notice').hidden = true));
  await page.locator('#screen-control-stop').click();
  await page.waitForFunction(() => !document.fullscreenElement);
  await page.setViewportSize({ width: 390, height: 844 });
  if (!(await page.evaluate(() => conceptState.paperNav))) await page.locator('.nav-overlay-button').click();
  await page.locator('.voice-call [data-action="screen"]').click();
  await picker(page).locator('[data-screen-action="settings"]').click();
  await picker(page).getByText('Расширенные').click();
  await screenshot(page, 'screen-picker-options-390');
  s.assertClean();
});

test('each mode is chosen by mouse and keys; quality, selects, summary and capture agree, also after reopening', async (t) => {
  const s = await voiceServer(t, ['Ада'], { open: false });
  const person = s.people[0];
  await person.context.addInitScript(() => {
    const capture = navigator.mediaDevices.getDisplayMedia.bind(navigator.mediaDevices);
    navigator.mediaDevices.getDisplayMedia = (options) => {
      window.__screenAsked = options.video;
      return capture(options);
    };
  });
  await openPage(person, s.server);
  const { page } = person;
  await joinRoom(page, 'lobby');
  await openPicker(page);
  const box = picker(page);
  const shown = () => box.evaluate((dialog) => ({
    mode: dialog.querySelector('[name="screen-mode"]:checked').value,
    quality: dialog.querySelector('[data-screen-quality][aria-pressed="true"]').dataset.screenQuality,
    selects: `${dialog.querySelector('#screen-resolution').value}/${dialog.querySelector('#screen-fps').value}`,
    summary: `${dialog.querySelector('.screen-summary strong').textContent} | ${dialog.querySelector('.screen-summary small').textContent}`,
  }));
  const radio = (mode) => box.locator(`[name="screen-mode"][value="${mode}"]`);
  const label = (text) => box.locator('label.screen-mode > span', { hasText: text });
  await box.locator('[data-screen-action="settings"]').click();
  await box.getByText('Расширенные').click();
  const steps = [
    ['its label clicked', () => label('Демонстрация экрана').click(),
      { mode: 'text', quality: 'sd', selects: '720/5', summary: 'Демонстрация экрана | Чёткий текст · 720p · 5 кадров/с' }],
    ['the arrow key', () => page.keyboard.press('ArrowDown'),
      { mode: 'custom', quality: 'sd', selects: '720/30', summary: 'Пользовательский | Свои параметры · 720p · 30 кадров/с' }],
    ['its radio clicked', () => radio('game').click(),
      { mode: 'game', quality: 'sd', selects: '720/60', summary: 'Игры | Плавное видео · 720p · 60 кадров/с' }],
    ['Space on it', async () => { await radio('text').focus(); await page.keyboard.press('Space'); },
      { mode: 'text', quality: 'sd', selects: '720/5', summary: 'Демонстрация экрана | Чёткий текст · 720p · 5 кадров/с' }],
    ['a frame rate', () => box.locator('#screen-fps').selectOption('15'),
      { mode: 'custom', quality: 'sd', selects: '720/15', summary: 'Пользовательский | Свои параметры · 720p · 15 кадров/с' }],
    ['games again after custom', () => label('Игры').click(),
      { mode: 'game', quality: 'sd', selects: '720/60', summary: 'Игры | Плавное видео · 720p · 60 кадров/с' }],
    ['custom brings its own pair back', () => radio('custom').click(),
      { mode: 'custom', quality: 'sd', selects: '720/15', summary: 'Пользовательский | Свои параметры · 720p · 15 кадров/с' }],
    ['HD in custom', () => box.locator('[data-screen-quality="hd"]').click(),
      { mode: 'custom', quality: 'hd', selects: '1080/15', summary: 'Пользовательский | Свои параметры · 1080p · 15 кадров/с' }],
  ];
  for (const [way, act, want] of steps) {
    await act();
    assert.deepEqual(await shown(), want, way);
  }
  await box.locator('[data-screen-action="close"]').click();
  await openPicker(page);
  assert.deepEqual(await shown(), steps.at(-1)[2], 'reopened');
  await box.locator('[data-screen-action="capture"]').click();
  await page.locator('#screen-viewer video').waitFor();
  assert.deepEqual(await page.evaluate(() => window.__screenAsked), { height: { ideal: 1080 }, frameRate: { ideal: 15 } });
  s.assertClean();
});

test('Escape shuts the open options first and the picker at the next press, however soon it comes', async (t) => {
  const s = await voiceServer(t, ['Ада'], { open: false });
  const person = s.people[0];
  await person.page.clock.install();
  await openPage(person, s.server);
  const { page } = person;
  // The page's timers stand still: the second press may come before any of them would run.
  await page.clock.pauseAt(Date.now() + 60000);
  const isOpen = () => picker(page).evaluate((dialog) => dialog.open);
  await page.evaluate(() => openScreenPicker());
  await picker(page).locator('[data-screen-action="settings"]').click();
  await page.keyboard.press('Escape');
  assert.ok(await picker(page).locator('#screen-options').isHidden());
  assert.ok(await isOpen(), 'the first Escape leaves the picker open');
  await page.keyboard.press('Escape');
  assert.ok(!(await isOpen()), 'the second Escape closes it');
  s.assertClean();
});

test('a click beside the open options closes them and leaves the focus on what was clicked', async (t) => {
  const s = await voiceServer(t, ['Ада']);
  const { page } = s.people[0];
  await joinRoom(page, 'lobby');
  await openPicker(page);
  const options = picker(page).locator('#screen-options');
  for (const clicked of ['[data-screen-source="1"]', '[data-screen-quality="hd"]', '[data-screen-tab="displays"]']) {
    await picker(page).locator('[data-screen-action="settings"]').click();
    await options.waitFor();
    await picker(page).locator(clicked).click();
    assert.ok(await options.isHidden(), `${clicked}: the options close`);
    assert.ok(await picker(page).locator(clicked).evaluate((control) => control === document.activeElement), `${clicked} keeps the focus`);
  }
  s.assertClean();
});
