// The voice and video settings: defaults, the microphone meter against a known tone, the camera preview, saving,
// and every device failure text (the denial paths run in a browser without the fake permission prompt).

import { test } from 'node:test';
import assert from 'node:assert/strict';

import { voiceServer, openPage, joinRoom } from './support/voice.mjs';

async function openVoiceSettings(page) {
  await page.locator('.voice-dock [data-action="appSettings"]').click();
  await page.locator('#settings [data-page="1"]').click();
  await page.locator('#settings [data-voice-settings]').waitFor();
}

const status = (page) => page.locator('#settings .voice-settings-status');
const meterLevel = (page) => page.locator('#settings .voice-meter').evaluate((meter) => Number(meter.getAttribute('aria-valuenow')));

test('a fresh browser shows the defaults; the meter follows the tone, the threshold and the volume; saving keeps them', async (t) => {
  const s = await voiceServer(t, ['Ада']);
  const { page } = s.people[0];
  await openVoiceSettings(page);
  assert.equal(await page.locator('[name="voice-profile"]:checked').inputValue(), 'custom');
  assert.ok(await page.locator('[name="autoSensitivity"]').isChecked());
  assert.ok(await page.locator('[data-voice-threshold]').isHidden());
  for (const name of ['voice-input', 'voice-output']) assert.equal(await page.locator(`[name="${name}"]`).inputValue(), '100');
  for (const name of ['microphone', 'speaker', 'camera']) assert.equal(await page.locator(`select[name="${name}"]`).inputValue(), '');
  // The lists fill from the fake devices.
  await page.waitForFunction(() => document.querySelectorAll('select[name="microphone"] option').length > 1);

  // "Студия" switches the browser's processing off, so the tone keeps its level.
  await page.locator('[name="voice-profile"][value="studio"]').check();
  await page.getByRole('button', { name: 'Проверить микрофон' }).click();
  await page.getByRole('button', { name: 'Остановить проверку' }).waitFor();
  await page.waitForFunction(() => Number(document.querySelector('.voice-meter').getAttribute('aria-valuenow')) > 40);

  // Volume 0 silences the meter; back at 100 it moves again.
  await page.locator('[name="voice-input"]').fill('0');
  await page.waitForFunction(() => document.querySelector('.voice-meter').getAttribute('aria-valuenow') === '0');
  assert.equal(await page.locator('.voice-slider output').first().textContent(), '0%');
  await page.locator('[name="voice-input"]').fill('100');
  await page.waitForFunction(() => Number(document.querySelector('.voice-meter').getAttribute('aria-valuenow')) > 40);

  // Custom with automatic sensitivity off: a threshold above the tone closes the input. Changing the profile
  // ends the test, so start it again.
  await page.locator('[name="voice-profile"][value="custom"]').check();
  await page.locator('[name="noise"]').uncheck();
  await page.locator('[name="echo"]').uncheck();
  await page.locator('[name="autoSensitivity"]').uncheck();
  assert.ok(await page.locator('[data-voice-threshold]').isVisible());
  assert.equal(await meterLevel(page), 0, 'a profile change stops the test');
  await page.getByRole('button', { name: 'Проверить микрофон' }).click();
  await page.waitForFunction(() => Number(document.querySelector('.voice-meter').getAttribute('aria-valuenow')) > 40);
  await page.locator('[name="voice-threshold"]').fill('-10');
  await page.waitForFunction(() => document.querySelector('.voice-meter').getAttribute('aria-valuenow') === '0');

  // Switching to the camera tab stops the test and clears the status line.
  await page.locator('[data-voice-tab="camera"]').click();
  assert.equal(await page.locator('[data-voice-test="microphone"]').textContent(), 'Проверить микрофон');
  assert.ok(await status(page).isHidden());

  await page.locator('[name="preview"]').uncheck();
  await page.getByRole('button', { name: 'Сохранить' }).click();
  await page.getByText('Настройки звука сохранены').waitFor();
  const stored = await page.evaluate(() => JSON.parse(localStorage.getItem('marovale.voice-prefs.v1')));
  assert.deepEqual(
    [stored.profile, stored.autoSensitivity, stored.threshold, stored.noise, stored.echo, stored.preview, stored.input],
    ['custom', false, -10, false, false, false, 100],
  );
  s.assertClean();
});

test('the camera preview plays, and starting it stops the microphone test; the dock opens it at once when asked', async (t) => {
  const s = await voiceServer(t, ['Ада'], { open: false });
  const person = s.people[0];
  await person.context.addInitScript(() => localStorage.setItem('marovale.voice-prefs.v1', JSON.stringify({ preview: false })));
  await openPage(person, s.server);
  const { page } = person;
  await joinRoom(page, 'lobby');
  await page.locator('.voice-dock [data-action="voiceCamera"]').click();
  // With the preview preference off the camera test starts by itself.
  await page.getByRole('button', { name: 'Остановить видео' }).waitFor();
  await page.waitForFunction(() => {
    const video = document.querySelector('.voice-camera-box video');
    return !video.hidden && !video.paused && video.videoWidth === 640;
  });
  await page.locator('[data-voice-tab="voice"]').click();
  await page.getByRole('button', { name: 'Проверить микрофон' }).click();
  await page.getByRole('button', { name: 'Остановить проверку' }).waitFor();
  await page.locator('[data-voice-tab="camera"]').click();
  assert.ok(await page.locator('.voice-camera-box video').isHidden());
  await page.getByRole('button', { name: 'Проверить видео' }).click();
  await page.getByRole('button', { name: 'Остановить видео' }).click();
  await page.getByRole('button', { name: 'Проверить видео' }).waitFor();
  assert.ok(await page.locator('.voice-camera-box video').isHidden());
  s.assertClean();
});

test('a stored device survives an unplugged device and a failed listing, and saving keeps it', async (t) => {
  const s = await voiceServer(t, ['Ада'], { open: false });
  const person = s.people[0];
  await person.context.addInitScript(() => {
    localStorage.setItem('marovale.voice-prefs.v1', JSON.stringify({ microphone: 'gone-mic', camera: 'gone-cam' }));
    if (sessionStorage.getItem('failListing')) navigator.mediaDevices.enumerateDevices = () => Promise.reject(new Error('no'));
  });
  await openPage(person, s.server);
  const { page } = person;
  await openVoiceSettings(page);
  await page.waitForFunction(() => document.querySelectorAll('select[name="microphone"] option').length > 2);
  assert.equal(await page.locator('select[name="microphone"]').inputValue(), 'gone-mic');
  assert.equal(await page.locator('select[name="microphone"] option:checked').textContent(), 'Сохранённое устройство');
  await page.getByRole('button', { name: 'Проверить микрофон' }).click();
  await status(page).getByText('Устройство не найдено. Выбери другое.').waitFor();

  await page.evaluate(() => sessionStorage.setItem('failListing', '1'));
  await openPage(person, s.server);
  await openVoiceSettings(page);
  await page.getByRole('button', { name: 'Сохранить' }).click();
  await page.getByText('Настройки звука сохранены').waitFor();
  const stored = await page.evaluate(() => JSON.parse(localStorage.getItem('marovale.voice-prefs.v1')));
  assert.deepEqual([stored.microphone, stored.camera, stored.speaker], ['gone-mic', 'gone-cam', '']);
  s.assertClean();
});

test('denied, then granted access; no media capture at all shows only the HTTPS text', async (t) => {
  const s = await voiceServer(t, ['Ада', 'Борис'], { fakeUi: false, open: false });
  const [ada, boris] = s.people;
  await boris.context.addInitScript(() => {
    Object.defineProperty(navigator, 'mediaDevices', { value: undefined });
  });
  await Promise.all(s.people.map((person) => openPage(person, s.server)));

  await openVoiceSettings(ada.page);
  await ada.page.getByRole('button', { name: 'Проверить микрофон' }).click();
  await status(ada.page).getByText('Разреши доступ к устройству в Windows или браузере.').waitFor();
  await ada.context.grantPermissions(['microphone', 'camera'], { origin: s.server.origin });
  await ada.page.getByRole('button', { name: 'Проверить микрофон' }).click();
  await ada.page.getByRole('button', { name: 'Остановить проверку' }).waitFor();
  assert.ok(await status(ada.page).isHidden());

  await openVoiceSettings(boris.page);
  await boris.page.getByRole('button', { name: 'Проверить микрофон' }).click();
  await status(boris.page).getByText('Проверка устройств доступна при подключении по HTTPS или через локальный клиент.').waitFor();
  assert.equal(await boris.page.locator('[data-voice-test="microphone"]').textContent(), 'Проверить микрофон');
  s.assertClean();
});

// Each way into the voice settings, before any device test: every list offers the fake devices by name.
test('every way into the voice settings lists the devices before a test has run', async (t) => {
  const s = await voiceServer(t, ['Ада']);
  const { page } = s.people[0];
  await joinRoom(page, 'lobby');
  const ways = [
    ['the dock\'s "Голос и видео"', 'voice', () => page.locator('.voice-dock [data-action="voicePreferences"]').click()],
    ['the dock\'s "Предпросмотр камеры"', 'camera', () => page.locator('.voice-dock [data-action="voiceCamera"]').click()],
    ['the host hook', 'voice', () => page.evaluate(() => window.marovaleTrayAction('voicePreferences'))],
    ['the screen viewer\'s settings button', 'voice', async () => {
      await page.locator('.voice-dock [data-action="screen"]').click();
      await page.locator('#screen-picker [data-screen-source="0"]').click();
      await page.locator('#screen-picker [data-screen-action="start"]').click();
      await page.locator('#screen-viewer [data-screen-viewer="settings"]').click();
    }],
  ];
  const lists = () => page.evaluate(() => ['microphone', 'speaker', 'camera'].map((name) =>
    [...document.querySelectorAll(`#settings select[name="${name}"] option`)].slice(1).map((option) => option.textContent)));
  for (const [way, tab, open] of ways) {
    await open();
    await page.locator(`#settings[open] [data-voice-tab="${tab}"][aria-pressed="true"]`).waitFor();
    await page.waitForFunction(() => [...document.querySelectorAll('#settings select[data-device-kind]')]
      .every((box) => box.options.length > 1));
    const [microphones, speakers, cameras] = await lists();
    const found = JSON.stringify([microphones, speakers, cameras]);
    assert.ok(microphones.length >= 2 && speakers.length >= 2 && cameras.some((label) => label.includes('fake_device_0')),
      `${way}: the lists hold the devices (${found})`);
    assert.ok([...microphones, ...speakers, ...cameras].every((label) => label && label !== 'Сохранённое устройство'),
      `${way}: each device is named (${found})`);
    assert.equal(await page.locator('#settings [data-voice-test="microphone"]').textContent(), 'Проверить микрофон', `${way}: no test ran`);
    await page.keyboard.press('Escape');
    await page.waitForFunction(() => !document.getElementById('settings').open);
  }
  s.assertClean();
});
