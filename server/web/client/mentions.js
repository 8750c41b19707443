// mentions.js: mention feed, unread badges, notices.
// Calls: liveServerEnabled, state, concept, settings, showNotice, loadProfileData, saveProfileData, shareStoredData,
// closeDialog, check, liveRequest, readJson, isolateName (core.js); setLiveConnection (shell.js); adminRoom (admin.js).
// Offers the shell: pollLiveMentions, liveMentionBadge, updateLiveMentionBadges, clearLiveMention,
// serverMentionFields, submitMentionSettings.

const liveMentionKey = 'marovale.mentions.v1:' + (document.documentElement.getAttribute('data-account-id') ?? '');
const suppressionKey = 'marovale.mention-suppression.v1';
const liveMentionState = readLiveMentionState();
const mentionSuppression = readMentionSuppression();
let liveMentionLoading = false;
// The first answer of every page is asked without a cursor, to learn whether the stored one still
// belongs to this database: a new database starts its ids again below it.
let liveMentionChecked = false;

// Another tab counted and cleared mentions from the same feed: go on from its cursor and counts. A mention in the
// channel this page shows to the reader is read, as this page would not have counted it.
shareStoredData(liveMentionKey, () => {
  const stored = readLiveMentionState();
  liveMentionState.cursor = stored.cursor;
  liveMentionState.unread = stored.unread;
  if (document.visibilityState === 'visible' && liveMentionCount(state.channel) > 0) clearLiveMention(state.channel);
  else updateLiveMentionBadges();
  return false;
});
shareStoredData(suppressionKey, () => {
  const stored = readMentionSuppression();
  for (const key of Object.keys(mentionSuppression)) delete mentionSuppression[key];
  Object.assign(mentionSuppression, stored);
  return false;
});

function readLiveMentionState() {
  const stored = loadProfileData(liveMentionKey, null);
  const result = { cursor: null, unread: {} };
  if (!stored || typeof stored !== 'object') return result;
  if (Number.isSafeInteger(stored.cursor)) result.cursor = stored.cursor;
  if (stored.unread && typeof stored.unread === 'object') {
    for (const [channel, count] of Object.entries(stored.unread)) {
      if (Number.isSafeInteger(count) && count > 0) result.unread[channel] = count;
    }
  }
  return result;
}

function readMentionSuppression() {
  const stored = loadProfileData(suppressionKey, {});
  return stored && typeof stored === 'object' && !Array.isArray(stored) ? stored : {};
}

function liveMentionCount(id) {
  return Object.hasOwn(liveMentionState.unread, id) ? liveMentionState.unread[id] : 0;
}

function liveMentionsMuted() {
  const entry = Object.hasOwn(mentionSuppression, state.server) ? mentionSuppression[state.server] : null;
  return entry?.mass === true;
}

function storeLiveMentions() {
  saveProfileData(liveMentionKey, liveMentionState);
  updateLiveMentionBadges();
}

function liveMentionBadge(id) {
  return `<span class="live-mention-badge" data-live-mention="${escapeHtml(id)}" hidden></span>`;
}

function updateLiveMentionBadges() {
  // The badges sit in the channel column, which comes before the feed: no walk over its messages.
  const scope = concept.querySelector('.paper-nav') ?? concept;
  for (const badge of scope.querySelectorAll('[data-live-mention]')) {
    const count = liveMentionCount(badge.dataset.liveMention);
    badge.hidden = count === 0;
    badge.textContent = count > 99 ? '99+' : String(count);
    badge.setAttribute('aria-label', `Упоминаний: ${count}`);
  }
}

function clearLiveMention(id) {
  if (liveMentionCount(id) === 0) return;
  delete liveMentionState.unread[id];
  storeLiveMentions();
}

function liveMentionNotice(items) {
  if (items.length > 1) return `Новые упоминания: ${items.length}`;
  const room = adminRoom(items[0].channel);
  return `${isolateName(items[0].name)} упоминает всех в #${isolateName(room ? room.name : items[0].channel)}`;
}

function liveMentionPageIsValid(page) {
  return Boolean(page) && Number.isSafeInteger(page.cursor) && Array.isArray(page.items)
    && page.items.every((item) => item && typeof item.channel === 'string' && typeof item.name === 'string');
}

function liveCountMentions(page) {
  liveMentionState.cursor = page.cursor;
  const items = liveMentionsMuted() ? [] : page.items;
  const watching = document.visibilityState === 'visible';
  for (const item of items) {
    if (item.channel === state.channel && watching) continue;
    liveMentionState.unread[item.channel] = liveMentionCount(item.channel) + 1;
  }
  storeLiveMentions();
  if (items.length) showNotice(liveMentionNotice(items));
}

async function pollLiveMentions() {
  if (!liveServerEnabled || liveMentionLoading) return;
  liveMentionLoading = true;
  try {
    const held = liveMentionState.cursor;
    const checking = !liveMentionChecked;
    const response = await liveRequest(held === null || checking ? '/api/mentions' : `/api/mentions?after=${held}`);
    if (response.status === 401) {
      location.replace('/');
      return;
    }
    const page = response.ok ? await readJson(response) : null;
    if (!liveMentionPageIsValid(page)) {
      setLiveConnection('offline');
      return;
    }
    setLiveConnection('online');
    liveMentionChecked = true;
    // Another tab's cursor came in while this answer was on its way: that tab has counted these already.
    if (liveMentionState.cursor !== held) return;
    // At or above the stored cursor the database is the one the cursor came from: go on from the
    // stored cursor, so mentions posted while the page was closed are still counted.
    if (checking && held !== null && page.cursor >= held) return;
    if (page.cursor === held && page.items.length === 0) return;
    liveCountMentions(page);
  } catch {
    setLiveConnection('offline');
  } finally {
    liveMentionLoading = false;
  }
}

function serverMentionFields() {
  const entry = Object.hasOwn(mentionSuppression, state.server) ? mentionSuppression[state.server] : {};
  return check('Приглушить @everyone и @here', entry?.mass === true, 'name="suppress-mass"')
    + check('Приглушить упоминания ролей', entry?.roles === true, 'name="suppress-roles"');
}

function submitMentionSettings(form) {
  mentionSuppression[state.server] = {
    mass: form.elements['suppress-mass']?.checked === true,
    roles: form.elements['suppress-roles']?.checked === true,
  };
  const saved = saveProfileData(suppressionKey, mentionSuppression);
  closeDialog();
  showNotice(saved ? 'Настройки уведомлений сохранены' : 'Настройки действуют до закрытия страницы');
}

settings.serverMentionNotifications = {
  title: 'Уведомления сервера',
  pages: [['Уведомления', serverMentionFields, 'Сохранить']],
};
