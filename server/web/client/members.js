// members.js: member directory poll, members panel, member menu and notes, role editor and
// role assignment.
// Calls: escapeHtml, icon, avatar, showNotice, loadProfileData, saveProfileData, copyPublicId,
// openDialog, closeDialog, render, settings, concept, dialog, dialogContext, state, conceptState,
// liveRequest, personScrolled, countNoun, drawKeeping, keptPlace (core); liveAccountId, showLocalMenu,
// positionContextMenu, hideMenu, focusInReach, focusLost (shell);
// isLiveChat, updateLiveControls (chat); openServerSettings, renderServerSettings, redrawServerSettings,
// refreshServerCounts, serverSettingsActive, settingsSection, serverFilter, serverSearchText (settings); profileAvatar, ownProfile,
// ownProfileName (profiles); renderVoiceRoomMembers,
// serverVoiceDragAttrs (voice).

let liveDirectory = { owner_id: null, members: [], roles: [], rights: {} };
let liveDirectoryReady = false;
let liveDirectoryLoading = false;
let liveDirectoryText = '';
// Bumped when a role change starts and when its re-read is sent: a poll that was asked before
// carries old assignments, and building the next change from it would drop a role just given.
let liveDirectoryGeneration = 0;
let liveRosterQuery = '';
let liveRosterTab = 'server';
let liveRoleEditor = null;
let liveRoleTab = 'appearance';
let liveMemberMenuId = null;
let liveMemberAnchor = null;
// Row markup and search text per member, rebuilt only when the directory changes, so that a
// keystroke in the search field filters instead of redrawing 1000 rows from scratch.
let liveRosterCache = null;
// The markup last drawn into the results block: comparing against it costs nothing, reading the
// block's innerHTML back costs a serialisation of every row.
let liveRosterShown = '';

const memberNouns = ['участник', 'участника', 'участников'];
const liveRoleStyles = [['solid', 'Одноцветный'], ['gradient', 'Градиент'], ['holographic', 'Голограмма']];
const newRoleConfig = { style: 'solid', secondary: '#8ab7ff', icon: null, hoist: true, rights: {} };
const newRoleColor = '#bc9df0';
const liveRoleRights = [
  ['Основные права сервера', [
    ['view_channels', 'Читать текстовые каналы', 'Просмотр сообщений в общих текстовых каналах.'],
  ]],
  ['Права текстовых каналов', [
    ['send_messages', 'Отправлять сообщения', 'Отправка сообщений и ответов.'],
    ['mention_everyone', 'Упоминать @everyone и @всем', 'Отправка уведомления всем участникам сервера.'],
  ]],
  ['Голосовые каналы · демо', [
    ['connect_voice', 'Подключаться', 'Вход в голосовые комнаты в деморежиме.'],
    ['stream', 'Показывать экран', 'Запуск демонстрации экрана в деморежиме.'],
    ['move_members', 'Перемещать участников', 'Перетаскивание участников между голосовыми каналами.'],
  ]],
];
const liveRoleIconTypes = ['image/png', 'image/jpeg', 'image/webp'];

// ---- Requests ----

function liveMembersFetch(path, method = 'GET', body) {
  const init = { method };
  if (body !== undefined) {
    init.headers = { 'Content-Type': 'application/json' };
    init.body = JSON.stringify(body);
  }
  return liveRequest(path, init);
}

async function liveErrorText(response, fallback) {
  try {
    const body = await response.json();
    if (body && typeof body.error === 'string' && body.error) return body.error;
  } catch (error) {
    // not JSON: the fallback says it
  }
  return fallback;
}

function applyLiveDirectory(directory, text) {
  liveDirectory = directory;
  liveDirectoryText = text;
  liveDirectoryReady = true;
  liveRosterCache = null;
}

async function pollLiveDirectory() {
  if (liveDirectoryLoading) return;
  liveDirectoryLoading = true;
  const generation = liveDirectoryGeneration;
  try {
    const response = await liveMembersFetch('/api/members');
    if (!response.ok) return;
    const text = await response.text();
    if (generation !== liveDirectoryGeneration) return;
    if (liveDirectoryReady && text === liveDirectoryText) return;
    applyLiveDirectory(JSON.parse(text), text);
    updateLiveDirectoryView();
  } catch (error) {
    // the next poll tries again
  } finally {
    liveDirectoryLoading = false;
  }
}

function updateLiveDirectoryView() {
  const results = concept.querySelector('[data-live-roster-results]');
  if (results) drawLiveRosterWindow(results, true);
  if (dialog.open && dialog.querySelector('[data-live-directory-loading]')) renderServerSettings();
  else if (dialog.open) {
    refreshServerCounts();
    refreshLiveRows();
  }
  if (typeof updateLiveControls === 'function' && typeof isLiveChat === 'function' && isLiveChat(state.channel)) {
    updateLiveControls(state.channel);
  }
}

// ---- Derived values ----

function liveIsOwner() {
  return liveDirectory.owner_id !== null && liveDirectory.owner_id === liveAccountId;
}

function customLiveRoles() {
  return liveDirectory.roles.filter((role) => role.id !== 0);
}

function liveRoleById(id) {
  return liveDirectory.roles.find((role) => role.id === id) || null;
}

function liveMemberById(id) {
  return liveDirectory.members.find((member) => member.id === id) || null;
}

function liveMemberRoles(member) {
  if (!member) return [];
  const held = new Set(member.roles);
  return liveDirectory.roles.filter((role) => held.has(role.id));
}

function liveRoleStyle(role) {
  const style = role?.config?.style;
  return liveRoleStyles.some(([key]) => key === style) ? style : 'solid';
}

function liveColor(value, fallback) {
  return typeof value === 'string' && /^#[0-9a-f]{6}$/i.test(value) ? value : fallback;
}

function liveRoleNameAttrs(role) {
  if (!role) return '';
  const color = liveColor(role.color, '#e7ddff');
  const secondary = liveColor(role.config?.secondary, '#8ab7ff');
  return ` data-role-style="${liveRoleStyle(role)}" style="--role-color:${color};--role-secondary:${secondary}"`;
}

function liveRoleIcon(role) {
  const src = role?.config?.icon;
  if (typeof src !== 'string' || !src.startsWith('data:image/')) return '';
  return `<img class="live-role-icon" alt="Значок роли" src="${escapeHtml(src)}">`;
}

function liveRoleDot(role) {
  return `<span class="live-role-dot" style="--role-color:${liveColor(role.color, '#a2a4b3')}" aria-hidden="true"></span>`;
}

function liveRoleTags(member) {
  if (!member) return '';
  const tags = [];
  if (member.id === liveDirectory.owner_id) tags.push('<span class="live-role-tag is-owner">Владелец</span>');
  for (const role of liveMemberRoles(member)) {
    tags.push(`<span class="live-role-tag">${liveRoleDot(role)}<span${liveRoleNameAttrs(role)}>${escapeHtml(role.name)}</span>${liveRoleIcon(role)}</span>`);
  }
  return tags.length ? `<div class="live-role-tags">${tags.join('')}</div>` : '';
}

function liveMemberAvatar(member) {
  return member.id === liveAccountId ? profileAvatar(-1, member.online) : avatar(member.online, '');
}

// The panel may hold a thousand rows: their default picture is drawn by the style sheet instead
// of an inline drawing per row, which keeps the rows cheap to parse and lay out.
function liveRosterAvatar(member) {
  return member.id === liveAccountId
    ? profileAvatar(-1, member.online)
    : `<span class="avatar live-roster-avatar${member.online ? ' online' : ''}" aria-hidden="true"><i></i></span>`;
}

// ---- Members panel ----

function renderLiveRosterAside(voice, channelId) {
  const shown = voice ? conceptState.paperVoiceMembers : conceptState.paperMembers;
  if (!shown) return '';
  const tabs = voice
    ? `<div class="live-roster-tabs" role="tablist" aria-label="Список участников">${[['server', 'Сервер'], ['room', 'Комната']]
        .map(([key, label]) => `<button type="button" role="tab" data-live-roster-tab="${key}" aria-selected="${liveRosterTab === key}">${label}</button>`)
        .join('')}</div>`
    : '';
  const body = voice && liveRosterTab === 'room'
    ? renderVoiceRoomMembers(channelId, true)
    : `<input class="live-member-search" type="search" placeholder="Поиск участников" aria-label="Поиск участников" value="${escapeHtml(liveRosterQuery)}">
      <div class="live-roster-results" data-live-roster-results>${liveRosterResults()}</div>`;
  return `<aside class="paper-members live-members-panel" aria-label="Участники">
    <div class="live-members-head"><span>Участники</span>
      <button type="button" class="icon-btn live-members-close" data-concept="paperMembers" title="Закрыть список участников" aria-label="Закрыть список участников">${icon('close')}</button>
    </div>${tabs}${body}</aside>`;
}

function liveRosterEntries() {
  // The own row carries the own picture, which changes without a directory answer.
  if (liveRosterCache && liveRosterCache.image === ownProfile.image) return liveRosterCache.entries;
  const roleIndex = new Map(liveDirectory.roles.map((role, index) => [role.id, index]));
  const roleNames = liveDirectory.roles.map((role) => role.name.toLowerCase());
  const entries = liveDirectory.members.map((member) => {
    const held = member.roles.filter((id) => roleIndex.has(id)).map((id) => roleIndex.get(id)).sort((a, b) => a - b);
    const owner = member.id === liveDirectory.owner_id;
    const hoisted = held.find((index) => liveDirectory.roles[index].config?.hoist === true);
    const group = owner ? 'owner' : hoisted !== undefined ? liveDirectory.roles[hoisted].id : member.online ? 'online' : 'offline';
    // One text per member: a query holds no line break, so it never matches across two fields.
    const search = [member.name.toLowerCase(), 'u-' + member.id, owner ? 'владелец' : '', ...held.map((index) => roleNames[index])].join('\n');
    return { group, search, member, first: liveDirectory.roles[held[0]], row: null };
  });
  liveRosterCache = { image: ownProfile.image, entries, query: null, items: null };
  return entries;
}

function liveRosterRow(entry) {
  const { member, first } = entry;
  entry.row ??= `<button type="button" class="member live-server-member" data-live-member="${member.id}" data-online="${member.online}"${serverVoiceDragAttrs(member.id)}>${liveRosterAvatar(member)}<span class="live-member-name"${liveRoleNameAttrs(first)}>${escapeHtml(member.name)}</span>${liveRoleIcon(first)}</button>`;
  return entry.row;
}

// The listed rows and their group headings as one flat list, for the query in the field.
function liveRosterItems() {
  const entries = liveRosterEntries();
  const query = liveRosterQuery.trim().toLowerCase();
  if (liveRosterCache.query === query) return liveRosterCache.items;
  const groups = new Map();
  for (const entry of entries) {
    if (query && !entry.search.includes(query)) continue;
    if (!groups.has(entry.group)) groups.set(entry.group, []);
    groups.get(entry.group).push(entry);
  }
  const order = [['owner', 'Владелец'], ...liveDirectory.roles.map((role) => [role.id, `<bdi>${escapeHtml(role.name)}</bdi>`]),
    ['online', 'В сети'], ['offline', 'Не в сети']];
  const items = [];
  for (const [key, label] of order) {
    const rows = groups.get(key);
    if (!rows) continue;
    items.push(`<h3 class="role-heading"><span class="role-heading-name">${label}</span><span class="role-heading-count"> · ${rows.length}</span></h3>`, ...rows);
  }
  liveRosterCache.query = query;
  liveRosterCache.items = items;
  return items;
}

// Only the rows in view (and a few around them) are in the page: a directory of a thousand
// members is refreshed and searched as fast as one of twenty. Headings and rows have fixed heights.
const liveRosterHeights = { head: 34, row: 42 };
const liveRosterOverscan = 240;

// `keep`: a member whose row is drawn even outside the window (the focused one).
function liveRosterWindow(scrollTop, height, keep = null) {
  if (!liveDirectoryReady) return '<p class="live-roster-empty">Загружаем участников…</p>';
  const items = liveRosterItems();
  if (!items.length) {
    return `<p class="live-roster-empty">${liveRosterQuery.trim() ? 'Никого не нашли.' : 'Участников пока нет.'}</p>`;
  }
  let from = Math.max(0, scrollTop - liveRosterOverscan);
  let to = scrollTop + height + liveRosterOverscan;
  const kept = keep === null ? -1 : liveRosterOffset(keep);
  if (kept >= 0) {
    from = Math.min(from, kept);
    to = Math.max(to, kept + liveRosterHeights.row);
  }
  let top = 0;
  let before = 0;
  let drawn = 0;
  const shown = [];
  for (const item of items) {
    const size = typeof item === 'string' ? liveRosterHeights.head : liveRosterHeights.row;
    if (top + size <= from) before = top + size;
    else if (top < to) {
      shown.push(typeof item === 'string' ? item : liveRosterRow(item));
      drawn += size;
    }
    top += size;
  }
  const after = top - before - drawn;
  return `<div class="live-roster-space" style="height:${before}px"></div>${shown.join('')}<div class="live-roster-space" style="height:${after}px"></div>`;
}

// Where a member's row stands in the listed rows (its top, in pixels), or -1 when it is not listed; with no member,
// the height of the whole list.
function liveRosterOffset(id) {
  let top = 0;
  for (const item of liveRosterItems()) {
    if (typeof item !== 'string' && id !== null && String(item.member.id) === id) return top;
    top += typeof item === 'string' ? liveRosterHeights.head : liveRosterHeights.row;
  }
  return id === null ? top : -1;
}

// The block's scroll position that shows the row that stood at its top before a redraw where it stood.
function liveRosterTop(place) {
  if (!place) return 0;
  if (place.end) return liveRosterOffset(null);
  const row = place.value === null ? -1 : liveRosterOffset(place.value);
  return Math.max(0, row >= 0 ? row - place.offset : place.top);
}

function liveRosterResults() {
  // A full redraw draws the rows about the one that stood at the top of the block, and the focused row; the shell
  // then scrolls the block to them. The window covers at most the viewport's height.
  const place = liveDirectoryReady ? keptPlace('[data-live-roster-results]') : null;
  const focused = document.activeElement?.closest?.('[data-live-roster-results] [data-live-member]');
  const keep = liveDirectoryReady && focused ? focused.dataset.liveMember : null;
  liveRosterShown = liveRosterWindow(liveRosterTop(place), window.innerHeight, keep);
  return liveRosterShown;
}

// Draws the rows in view into the block when they differ from what it shows, keeping focus on the
// same member button. Rows drawn the same stay in the page, with a menu opened on one.
function drawLiveRosterWindow(results, keepFocus) {
  const markup = liveRosterWindow(results.scrollTop, results.clientHeight || window.innerHeight);
  if (markup === liveRosterShown && results.childElementCount) return;
  const focused = keepFocus ? document.activeElement?.closest?.('[data-live-member]') : null;
  const focusedId = focused && results.contains(focused) ? focused.dataset.liveMember : null;
  drawKeeping(results, markup);
  liveRosterShown = markup;
  if (focusedId !== null) results.querySelector(`[data-live-member="${focusedId}"]`)?.focus({ preventScroll: true });
}

function refreshLiveRosterResults() {
  const results = concept.querySelector('[data-live-roster-results]');
  if (!results) return;
  results.scrollTop = 0;
  drawLiveRosterWindow(results, false);
}

// ---- Directory card (profile window of another member) ----

function liveDirectoryProfile(member) {
  return `<article class="public-profile" style="--profile-cover:#483660">
    <div class="public-profile-cover"></div>
    <div class="public-profile-body">
      ${avatar(member.online, '')}
      <h3 class="public-profile-name">${escapeHtml(member.name)}</h3>
      <p class="public-profile-status">${member.online ? 'В сети' : 'Не в сети'}</p>
      ${liveRoleTags(member)}
      <div class="public-profile-actions">
        <button type="button" class="secondary" data-action="copyPublicMemberId">Копировать ID</button>
      </div>
    </div>
  </article>`;
}

// ---- Member menu ----

function liveMemberMenu() {
  let menu = document.getElementById('live-member-context');
  if (!menu) {
    menu = document.createElement('div');
    menu.id = 'live-member-context';
    menu.className = 'maro-context-menu';
    menu.hidden = true;
    document.body.append(menu);
  }
  return menu;
}

function openLiveMemberContext(anchor, event) {
  const id = Number(anchor.dataset.liveMember);
  const member = liveDirectoryReady ? liveMemberById(id) : null;
  if (!member) return;
  const self = id === liveAccountId;
  const noted = loadProfileData(liveMemberNoteKey(id), '');
  const items = [['profile', 'Профиль']];
  if (!self) items.push(['mention', 'Упомянуть']);
  items.push(['note', noted ? 'Редактировать заметку' : 'Добавить заметку']);
  if (liveIsOwner() && customLiveRoles().length) items.push(null, ['roles', 'Назначить роли']);
  items.push(null, ['id', 'Копировать ID пользователя']);
  const menu = liveMemberMenu();
  menu.setAttribute('role', 'menu');
  menu.setAttribute('aria-label', 'Действия с участником ' + member.name);
  menu.innerHTML = items.map((item) => item
    ? `<button type="button" role="menuitem" data-live-member-command="${item[0]}">${item[1]}</button>`
    : '<hr>').join('');
  liveMemberMenuId = id;
  liveMemberAnchor = anchor;
  showLocalMenu(menu, anchor, event);
}

function closeLiveMemberContext(returnFocus = false) {
  const menu = document.getElementById('live-member-context');
  if (!menu || menu.hidden) return;
  hideMenu(menu);
  const anchor = liveMemberAnchor;
  liveMemberMenuId = null;
  liveMemberAnchor = null;
  if (returnFocus && anchor?.isConnected) anchor.focus();
}

function openLiveMemberProfile(value) {
  const id = Number(value);
  openDialog('publicProfile', id === liveAccountId ? { person: -1 } : { member: id });
}

function liveMemberListShown() {
  return Boolean(concept.querySelector('[data-live-roster-results]'));
}

function runLiveMemberCommand(command) {
  const id = liveMemberMenuId;
  const member = liveMemberById(id);
  closeLiveMemberContext();
  if (!member) return;
  if (command === 'profile') openLiveMemberProfile(id);
  else if (command === 'mention') mentionLiveMember(member);
  else if (command === 'note') openDialog('liveMemberNote', { member: id });
  else if (command === 'id') copyPublicId('u-' + id);
  else if (command === 'roles') openLiveRoleAssignment(id);
}

function openLiveRoleAssignment(id) {
  openServerSettings('members');
  const disclosure = revealLiveAssign(id);
  if (!disclosure) return;
  disclosure.scrollIntoView({ block: 'nearest' });
  disclosure.querySelector('summary').focus();
}

function mentionLiveMember(member) {
  if (typeof isLiveChat !== 'function' || !isLiveChat(state.channel)) {
    const target = ['general', 'news', 'games'].find((id) => typeof isLiveChat === 'function' && isLiveChat(id));
    const row = target && concept.querySelector(`[data-concept="paperChannel"][data-value="${target}"]`);
    if (!row) {
      showNotice('Выбери текстовый канал');
      return;
    }
    row.click();
  }
  const input = concept.querySelector('.concept-composer input, .concept-composer textarea');
  if (!input) {
    showNotice('Выбери текстовый канал');
    return;
  }
  input.setRangeText('@' + member.name + ' ', input.selectionStart ?? input.value.length,
    input.selectionEnd ?? input.value.length, 'end');
  input.dispatchEvent(new Event('input', { bubbles: true }));
  input.focus();
}

// ---- Private notes ----

function liveMemberNoteKey(id) {
  return `marovale.localMemberNote:${liveAccountId}:${id}`;
}

function liveMemberNoteFields() {
  const stored = loadProfileData(liveMemberNoteKey(dialogContext.member), '');
  const text = typeof stored === 'string' ? stored : '';
  return `<label class="field"><span>Заметка видна только тебе</span><textarea name="note" rows="4" data-max-chars="300">${escapeHtml(text)}</textarea></label>`;
}

function submitLiveMemberNote(form) {
  const text = String(form.elements.note?.value ?? '').trim();
  if (!saveProfileData(liveMemberNoteKey(dialogContext.member), text)) {
    showNotice('Не удалось сохранить заметку');
    return;
  }
  closeDialog();
  showNotice(text ? 'Заметка сохранена' : 'Заметка удалена');
}

settings.liveMemberNote = { title: 'Личная заметка', pages: [['Заметка', liveMemberNoteFields, 'Сохранить']] };

// ---- Role list and editor (settings section "roles") ----

function liveRoleMenu(role) {
  const others = customLiveRoles().some((other) => other.id !== role.id);
  const items = [['duplicate', 'Дублировать роль']];
  if (others) items.push(['copy', 'Копировать настройки…']);
  items.push(['preview', 'Предпросмотр прав роли'], ['id', 'Копировать ID роли']);
  if (role.id !== 0) items.push(['delete', 'Удалить роль', 'server-danger']);
  return `<details class="live-role-menu"><summary aria-label="Действия с ролью" title="Действия с ролью">⋯</summary>
    <div class="live-role-menu-list maro-context-menu">${items.map(([command, label, cls]) => `<button type="button"${cls ? ` class="${cls}"` : ''} data-live-role-command="${command}" data-value="${role.id}">${label}</button>`).join('')}</div></details>`;
}

function liveRoleHolders(id) {
  return liveDirectory.members.filter((member) => member.roles.includes(id)).length;
}

function liveRolesPage() {
  if (!liveDirectoryReady) return '<p class="server-empty" data-live-directory-loading>Загружаем роли…</p>';
  const owner = liveIsOwner();
  if (owner && liveRoleEditor !== null) return liveRoleEditorPage();
  const head = `<div class="live-roles-head">${serverFilter('Поиск роли')}${owner
    ? '<button type="button" class="primary" data-live-role-command="new">Создать роль</button>' : ''}</div>`;
  const everyone = owner
    ? `<div class="live-role-default"><button type="button" class="secondary" data-live-role-command="edit" data-value="0">${icon('users')}Права по умолчанию · @everyone</button></div>`
    : '';
  const rows = customLiveRoles().map((role) => `<div class="server-row live-role-row" data-settings-search-row${serverSearchText([role.name])}>
      ${liveRoleDot(role)}
      <div class="server-row-text"><b${liveRoleNameAttrs(role)}>${escapeHtml(role.name)}</b>${liveRoleIcon(role)}<small>${countNoun(liveRoleHolders(role.id), memberNouns)}</small></div>
      ${owner ? `<div class="server-row-actions"><button type="button" class="secondary" data-live-role-command="edit" data-value="${role.id}">${icon('edit')}Изменить</button>${liveRoleMenu(role)}</div>` : ''}
    </div>`);
  return head + everyone + `<div class="live-role-list">${rows.length ? rows.join('') : '<p class="server-empty">Ролей пока нет</p>'}</div>`;
}

function liveEditedRole() {
  return liveRoleEditor === 'new' ? null : liveRoleById(liveRoleEditor);
}

function liveRoleEditorPage() {
  const role = liveEditedRole();
  if (liveRoleEditor !== 'new' && !role) {
    liveRoleEditor = null;
    return liveRolesPage();
  }
  const id = role ? role.id : null;
  const config = role ? { ...newRoleConfig, ...role.config } : { ...newRoleConfig };
  const rights = config.rights || {};
  const saved = role && role.id !== 0;
  const side = `<nav class="live-role-side" aria-label="Роли"><button type="button" class="live-role-back" data-live-role-command="back">← К списку ролей</button>
    ${liveDirectory.roles.map((r) => `<button type="button" class="live-role-side-item${r.id === id ? ' is-selected' : ''}" data-live-role-command="edit" data-value="${r.id}" title="${escapeHtml(r.name)}">${liveRoleDot(r)}<span>${escapeHtml(r.name)}</span></button>`).join('')}</nav>`;
  const tabs = [['appearance', 'Оформление'], ['rights', 'Права доступа'],
    ['members', saved ? `Участники (${liveRoleHolders(id)})` : 'Участники']];
  const tabBar = `<div class="live-role-tabs" role="tablist" aria-label="Настройки роли">${tabs.map(([key, label]) => `<button type="button" role="tab" data-live-role-tab="${key}" aria-selected="${liveRoleTab === key}">${label}</button>`).join('')}</div>`;
  const copyBox = role ? `<div class="live-role-copy" data-live-role-copy hidden><span>Копировать настройки в роль</span>
      <label class="field"><span>Роль-получатель</span><select name="role-copy-target">${customLiveRoles().filter((r) => r.id !== id).map((r) => `<option value="${r.id}">${escapeHtml(r.name)}</option>`).join('')}</select></label>
      <button type="button" class="secondary" data-live-role-command="apply-copy" data-value="${id}">Копировать</button></div>` : '';
  const styleRadios = liveRoleStyles.map(([key, label]) => `<label class="live-role-style"><input type="radio" name="role-style" value="${key}"${config.style === key ? ' checked' : ''}><span>${label}</span></label>`).join('');
  const appearance = `<div class="live-role-pane" data-live-role-pane="appearance"${liveRoleTab === 'appearance' ? '' : ' hidden'}>
    <label class="field"><span>Название роли</span><input name="role-name" data-max-chars="40" value="${escapeHtml(role ? role.name : '')}"${id === 0 ? ' readonly' : ''}></label>
    <fieldset class="field live-role-styles"><legend>Стиль роли</legend>${styleRadios}</fieldset>
    <div class="live-role-colors">
      <label class="field"><span>Цвет </span><input type="color" name="role-color" value="${liveColor(role ? role.color : newRoleColor, newRoleColor)}"></label>
      <label class="field" data-live-role-secondary><span>Второй цвет </span><input type="color" name="role-secondary" value="${liveColor(config.secondary, '#8ab7ff')}"></label>
    </div>
    <div class="live-role-preview" data-live-role-preview>${profileAvatar(-1, true)}<span class="live-role-preview-name" data-role-style="${liveRoleStyle({ config })}">${ownProfileName()}</span>${liveRoleIcon({ config })}</div>
    <label class="field"><span>Значок роли</span><input type="file" name="role-icon" accept="image/png,image/jpeg,image/webp"></label>
    ${config.icon ? '<label class="field check"><input type="checkbox" name="role-remove-icon"> Удалить значок</label>' : ''}
    ${id === 0 ? '' : `<label class="field check"><input type="checkbox" name="role-hoist"${config.hoist ? ' checked' : ''}> Показывать участников отдельной группой</label>`}
  </div>`;
  const rightsPane = `<div class="live-role-pane" data-live-role-pane="rights"${liveRoleTab === 'rights' ? '' : ' hidden'}>
    ${serverFilter('Поиск по правам')}
    ${liveRoleRights.map(([group, keys]) => `<fieldset class="live-role-rights" data-settings-search-group><legend>${group}</legend>${keys
      .filter(([key]) => !(id === 0 && key === 'move_members'))
      .map(([key, label, help]) => `<label class="live-role-right" data-settings-search-row><input type="checkbox" name="role-right" value="${key}"${rights[key] === true ? ' checked' : ''}><span><b>${label}</b><small>${help}</small></span></label>`).join('')}</fieldset>`).join('')}
  </div>`;
  const membersPane = `<div class="live-role-pane" data-live-role-pane="members"${liveRoleTab === 'members' ? '' : ' hidden'}>${saved
    ? `${serverFilter('Поиск участников', 'Никого не нашли.')}${liveDirectory.members.length ? liveRowList('holders', liveRoleTab === 'members')
      : '<p class="server-empty">Участников пока нет.</p>'}`
    : '<p class="server-empty">Сначала сохрани роль, чтобы назначить её участникам.</p>'}</div>`;
  return `<div class="live-role-editor" data-live-role-editor="${id ?? 'new'}">${side}<div class="live-role-main">
    <div class="live-role-title"><h3>${role ? escapeHtml(role.name) : 'Новая роль'}</h3>${role ? liveRoleMenu(role) : ''}</div>
    ${tabBar}${copyBox}<div class="live-role-summary" data-live-role-summary hidden></div>
    ${appearance}${rightsPane}${membersPane}
    <div class="live-role-save"><button type="button" class="primary" data-live-role-command="save">Сохранить роль</button></div>
  </div></div>`;
}

// Follows the style and colour inputs into the preview card; runs after every settings draw.
function previewLiveRole() {
  const form = dialog.querySelector('.server-settings-form');
  const preview = form?.querySelector('[data-live-role-preview]');
  if (!preview) return;
  const style = form.querySelector('[name="role-style"]:checked')?.value || 'solid';
  const name = preview.querySelector('.live-role-preview-name');
  name.dataset.roleStyle = style;
  name.style.setProperty('--role-color', form.elements['role-color'].value);
  name.style.setProperty('--role-secondary', form.elements['role-secondary'].value);
  form.querySelector('[data-live-role-secondary]').hidden = style === 'solid';
}

function showLiveRoleTab(tab) {
  liveRoleTab = tab;
  for (const button of dialog.querySelectorAll('[data-live-role-tab]')) {
    button.setAttribute('aria-selected', String(button.dataset.liveRoleTab === tab));
  }
  for (const pane of dialog.querySelectorAll('[data-live-role-pane]')) pane.hidden = pane.dataset.liveRolePane !== tab;
  drawLiveRowLists();
}

// The form's one error line is read where the person pressed: under the row of the pressed button (whose menu has
// closed by then), or beside the button itself, never at the foot of a section that may be screens long. Above the
// sticky save bar rather than inside it: a bar grown by the line would lie over the fields it scrolls across.
// A refusal that names a field is read under that field, which takes the focus: the person mends it there.
function liveRoleError(button, message, field = null) {
  const form = button.closest('form') || dialog.querySelector('.server-settings-form');
  const line = form?.querySelector('[data-settings-error]');
  if (!line || !form.isConnected) return;
  line.textContent = message;
  line.hidden = !message;
  if (message && field?.isConnected && form.contains(field)) {
    const pane = field.closest('[data-live-role-pane]');
    if (pane?.hidden) showLiveRoleTab(pane.dataset.liveRolePane);
    const label = field.closest('.field') || field;
    label.after(line);
    line.scrollIntoView({ block: 'nearest' });
    label.scrollIntoView({ block: 'nearest' });
    field.focus({ preventScroll: true });
    return;
  }
  if (!message || !button.isConnected) return;
  const row = button.closest('.server-row, .live-role-title');
  const bar = button.closest('.live-role-save');
  if (row) row.after(line);
  else (bar || button).before(line);
  // A button that the line pushed down goes back in sight with it; the bar's button never leaves it.
  if (!row && !bar) button.scrollIntoView({ block: 'nearest' });
  line.scrollIntoView({ block: 'nearest' });
}

// A menu that closes with the focus inside hands it to its disclosure, where the person was.
function closeLiveRoleMenus() {
  for (const menu of dialog.querySelectorAll('.live-role-menu[open]')) {
    const inside = menu.contains(document.activeElement);
    menu.open = false;
    if (inside) menu.querySelector('summary').focus({ preventScroll: true });
  }
}

// A role menu hangs from its disclosure, placed as the page's other menus are: below it, or above it when the
// window has no room below, then kept inside the window. Where it was placed tells a scroll that moved the
// disclosure away from one that did not.
let liveRoleMenuAnchor = null;

function openLiveRoleMenu(menu) {
  closeLiveRoleMenus();
  menu.open = true;
  const list = menu.querySelector('.live-role-menu-list');
  const anchor = menu.querySelector('summary').getBoundingClientRect();
  list.style.left = '0px';
  list.style.top = '0px';
  const { width, height } = list.getBoundingClientRect();
  const below = anchor.bottom + 4;
  positionContextMenu(list, anchor.right - width, below + height + 4 <= innerHeight ? below : anchor.top - 4 - height);
  liveRoleMenuAnchor = { left: anchor.left, top: anchor.top };
}

// A new view of the section: the person goes on at the opened role's name, or back in the list at the role they
// left.
function openLiveRoleEditor(id) {
  const left = liveRoleEditor;
  liveRoleEditor = id;
  liveRoleTab = 'appearance';
  renderServerSettings();
  focusInReach(dialog.querySelector('[name="role-name"]'),
    dialog.querySelector(`[data-live-role-command="edit"][data-value="${CSS.escape(String(left))}"]`)) || landLiveRoleFocus(null);
}

// Where the focus goes in the roles section when the control the person pressed is gone after a redraw (a menu
// item, the copy box that closed, a deleted role): the "⋯" of the role acted on, the open role's name, or
// "Создать роль".
function landLiveRoleFocus(id) {
  return focusInReach(liveRoleMenuSummary(id), dialog.querySelector('[name="role-name"]'),
    dialog.querySelector('[data-live-role-command="new"]'));
}

function liveRoleMenuSummary(id) {
  const item = id === null ? null : dialog.querySelector(`.live-role-menu [data-live-role-command][data-value="${CSS.escape(String(id))}"]`);
  return item?.closest('.live-role-menu').querySelector('summary') ?? null;
}

function previewLiveRoleRights(id) {
  const everyone = liveRoleById(0)?.config?.rights || {};
  const own = liveRoleById(id)?.config?.rights || {};
  const labels = liveRoleRights.flatMap(([, keys]) => keys)
    .filter(([key]) => everyone[key] === true || own[key] === true).map(([, label]) => label);
  const box = dialog.querySelector('[data-live-role-summary]');
  if (!box) return;
  box.innerHTML = `<b>Действующие права с учётом @everyone</b>${labels.length
    ? `<ul>${labels.map((label) => `<li>${label}</li>`).join('')}</ul>` : '<p>Нет активных прав.</p>'}`;
  box.hidden = false;
}

function runLiveRoleCommand(button) {
  if (!liveIsOwner()) return;
  const command = button.dataset.liveRoleCommand;
  const value = Number(button.dataset.value);
  const fromList = !dialog.querySelector('[data-live-role-editor]');
  switch (command) {
    case 'edit': openLiveRoleEditor(value); break;
    case 'new': openLiveRoleEditor('new'); break;
    case 'back': openLiveRoleEditor(null); break;
    case 'save': submitLiveRole(button); break;
    case 'id': closeLiveRoleMenus(); copyPublicId('role-' + value); break;
    case 'delete':
      closeLiveRoleMenus();
      if (confirm('Удалить роль у всех участников?')) updateLiveRoles(button, '/api/roles/' + value, 'DELETE');
      break;
    case 'duplicate': closeLiveRoleMenus(); updateLiveRoles(button, `/api/roles/${value}/duplicate`, 'POST'); break;
    case 'preview':
      if (fromList) openLiveRoleEditor(value);
      closeLiveRoleMenus();
      previewLiveRoleRights(value);
      break;
    case 'copy': {
      if (fromList) openLiveRoleEditor(value);
      closeLiveRoleMenus();
      const box = dialog.querySelector('[data-live-role-copy]');
      if (box) {
        box.hidden = false;
        box.querySelector('select').focus();
      }
      break;
    }
    case 'apply-copy': {
      const target = dialog.querySelector('[name="role-copy-target"]');
      updateLiveRoles(button, `/api/roles/${value}/copy`, 'POST', { target: Number(target?.value) });
      break;
    }
    case 'member-add':
    case 'member-remove': {
      const member = liveMemberById(value);
      const open = liveRoleEditor;
      if (!member || typeof open !== 'number') break;
      const roles = member.roles.filter((id) => id !== open);
      if (command === 'member-add') roles.push(open);
      updateLiveRoles(button, `/api/members/${value}/roles`, 'PUT', { roles });
      break;
    }
  }
}

// Reads a chosen picture down to the 64 by 64 PNG that the server takes as a role icon.
async function readLiveRoleIcon(file) {
  if (!liveRoleIconTypes.includes(file.type) || file.size > 4 * 1024 * 1024) {
    throw new Error('Выбери PNG, JPEG или WebP размером до 4 МБ.');
  }
  const url = URL.createObjectURL(file);
  try {
    const image = new Image();
    image.src = url;
    // The browser's decoding message is not for people: the form says it in its own words.
    await image.decode().catch(() => { throw new Error(''); });
    const side = Math.min(image.naturalWidth, image.naturalHeight);
    const canvas = document.createElement('canvas');
    canvas.width = 64;
    canvas.height = 64;
    canvas.getContext('2d').drawImage(image, (image.naturalWidth - side) / 2, (image.naturalHeight - side) / 2,
      side, side, 0, 0, 64, 64);
    return canvas.toDataURL('image/png');
  } finally {
    URL.revokeObjectURL(url);
  }
}

async function submitLiveRole(button) {
  const form = button.closest('form');
  const role = liveEditedRole();
  if (!form || (liveRoleEditor !== 'new' && !role)) return;
  button.disabled = true;
  const config = role ? { ...newRoleConfig, ...role.config } : { ...newRoleConfig };
  let iconData = config.icon || null;
  try {
    const file = form.elements['role-icon']?.files?.[0];
    if (file) iconData = await readLiveRoleIcon(file);
    else if (form.elements['role-remove-icon']?.checked) iconData = null;
  } catch (error) {
    button.disabled = false;
    liveRoleError(button, error?.message || 'Не удалось обработать значок.');
    if (focusLost()) focusInReach(button);
    return;
  }
  button.disabled = false;
  if (!form.isConnected) return;
  const rights = {};
  for (const box of form.querySelectorAll('[name="role-right"]:checked')) rights[box.value] = true;
  const draft = {
    id: role ? role.id : null,
    name: form.elements['role-name'].value,
    color: form.elements['role-color'].value,
    config: {
      style: form.querySelector('[name="role-style"]:checked')?.value || 'solid',
      secondary: form.elements['role-secondary'].value,
      icon: iconData,
      hoist: role?.id === 0 ? false : Boolean(form.elements['role-hoist']?.checked),
      rights,
    },
  };
  await updateLiveRoles(button, '/api/roles', 'POST', draft);
}

async function updateLiveRoles(button, path, method, body) {
  const form = button.closest('form') || dialog.querySelector('.server-settings-form');
  liveRoleError(button, '');
  const editor = liveRoleEditor;
  button.disabled = true;
  const wasNew = liveRoleEditor === 'new';
  // A member's roles saved from a list of member rows are shown in those rows alone.
  const member = method === 'PUT' && dialog.querySelector('[data-live-rows]') ? path.split('/')[3] : null;
  liveDirectoryGeneration += 1;
  let named = null;
  try {
    const response = await liveMembersFetch(path, method, body);
    // The server refuses a role's draft for its name: the colour and settings come from controls that hold no other.
    if (response.status === 400 && button.dataset.liveRoleCommand === 'save') named = form?.elements['role-name'];
    if (!response.ok) throw new Error(await liveErrorText(response, 'Не удалось сохранить изменения.'));
    // The saved row shows what the server holds now.
    if (member !== null) liveAssignTicks.delete(member);
    if (method === 'POST' && path === '/api/roles' && wasNew && liveRoleEditor === 'new' && form?.isConnected) {
      const saved = await response.json();
      liveRoleEditor = saved.id;
    }
    if (method === 'DELETE' && Number(path.slice('/api/roles/'.length)) === liveRoleEditor) liveRoleEditor = null;
    liveDirectoryGeneration += 1;
    const generation = liveDirectoryGeneration;
    let reread;
    try {
      reread = await liveMembersFetch('/api/members');
    } catch (error) {
      reread = null;
    }
    if (!reread || !reread.ok) throw new Error('Изменения сохранены. Открой раздел заново, чтобы обновить список.');
    const text = await reread.text();
    const roles = JSON.stringify(liveDirectory.roles);
    const now = document.activeElement;
    const focus = now === button || now === document.body ? liveRoleButtonSelector(button) : null;
    if (generation === liveDirectoryGeneration) applyLiveDirectory(JSON.parse(text), text);
    updateLiveDirectoryView();
    if (dialog.open && serverSettingsActive && (!form || form.isConnected)) {
      // A deleted open role leaves its editor for the list, a new view; every other change is shown in place. The
      // role editor is drawn again when the roles themselves changed meanwhile.
      if (editor !== null && liveRoleEditor === null) renderServerSettings();
      else if (member !== null && (settingsSection === 'members' || roles === JSON.stringify(liveDirectory.roles))) {
        refreshLiveRows(member);
        if (focus && focusLost()) dialog.querySelector(focus)?.focus({ preventScroll: true });
      } else redrawServerSettings(keepLiveSettingsView(button));
      const command = button.dataset.liveRoleCommand;
      if (focusLost()) landLiveRoleFocus(command && !command.startsWith('member-') ? button.dataset.value ?? null : null);
    }
    showNotice('Изменения сохранены');
  } catch (error) {
    liveRoleError(button, error?.message || 'Не удалось сохранить изменения.', named);
  } finally {
    if (button.isConnected) {
      button.disabled = false;
      // Disabled while the request ran, the button lost the focus to the body: the person goes on from it.
      if (focusLost()) focusInReach(button);
    }
  }
}

// The same control after a redraw: adding a member turns its button into "Убрать" and back.
function liveRoleButtonSelector(button) {
  if (button.dataset.liveRoleAssign) return `[data-live-role-assign="${CSS.escape(button.dataset.liveRoleAssign)}"]`;
  const command = button.dataset.liveRoleCommand;
  if (!command) return null;
  const kind = command.startsWith('member-') ? '^="member-"' : `="${CSS.escape(command)}"`;
  const value = button.dataset.value === undefined ? '' : `[data-value="${CSS.escape(button.dataset.value)}"]`;
  return `[data-live-role-command${kind}]${value}`;
}

// The role editor's fields that differ from what the editor drew: the values not yet saved, read against the
// saved ones the markup carries (`defaultValue`, `defaultChecked`). Put back only into an editor of the same role,
// so an untouched field shows what the server holds now.
function keepLiveRoleEdits() {
  const editor = dialog.querySelector('[data-live-role-editor]');
  if (!editor) return () => {};
  const role = editor.dataset.liveRoleEditor;
  const ticked = (input) => input.type === 'checkbox' || input.type === 'radio';
  const edits = [...editor.querySelectorAll('[data-live-role-pane] input[name^="role-"]')].filter((input) =>
    (input.type === 'file' ? input.files.length > 0 : ticked(input) ? input.checked !== input.defaultChecked
      // A colour input gives its value in lower case whatever the markup said.
      : input.value !== (input.type === 'color' ? input.defaultValue.toLowerCase() : input.defaultValue)))
    .map((input) => ({ name: input.name, value: input.value, checked: ticked(input) ? input.checked : null, files: input.files }));
  return () => {
    const now = dialog.querySelector('[data-live-role-editor]');
    if (!edits.length || now?.dataset.liveRoleEditor !== role) return;
    for (const { name, value, checked, files } of edits) {
      const input = [...now.querySelectorAll(`[data-live-role-pane] input[name="${name}"]`)]
        .find((field) => checked === null || field.value === value);
      if (!input) continue;
      if (checked !== null) input.checked = checked;
      else if (input.type === 'file') input.files = files;
      else input.value = value;
    }
    previewLiveRole();
  };
}

// Taken before the redraw that shows a saved change, put back after it: the role editor's fields not yet saved
// (unless they are what was saved), and the focus on the pressed control, which the browser took off it while it
// was disabled unless the person moved it on.
function keepLiveSettingsView(button) {
  const edits = button.dataset.liveRoleCommand === 'save' ? () => {} : keepLiveRoleEdits();
  const copy = keepLiveRoleCopy(button);
  const now = document.activeElement;
  const focus = now === button || now === document.body ? liveRoleButtonSelector(button) : null;
  return () => {
    edits();
    copy();
    if (focus) dialog.querySelector(focus)?.focus({ preventScroll: true });
  };
}

// The open copy box of the role editor stays open over a redraw of the same role's editor, on the role the person
// chose while that role is still there; the copy it makes closes it.
function keepLiveRoleCopy(button) {
  const box = dialog.querySelector('[data-live-role-copy]');
  if (!box || box.hidden || button.dataset.liveRoleCommand === 'apply-copy') return () => {};
  const role = box.closest('[data-live-role-editor]')?.dataset.liveRoleEditor;
  const target = box.querySelector('select').value;
  return () => {
    const now = dialog.querySelector('[data-live-role-copy]');
    if (!now || now.closest('[data-live-role-editor]')?.dataset.liveRoleEditor !== role) return;
    now.hidden = false;
    const select = now.querySelector('select');
    if ([...select.options].some((option) => option.value === target)) select.value = target;
  };
}

// ---- Role assignment (settings section "members") ----

// The member rows of the settings window ("assign": the assignment page, "holders": the role editor's members pane)
// are drawn a screen at a time into a list of spacers and rows, from the directory: a server of 800 members opens,
// searches and saves one member as fast as one of ten. What a drawn row held that the directory does not (an open
// "Роли" disclosure, ticks not yet saved) is kept here, so that a row scrolled away and back, or drawn again from a
// newer directory, still has it. A new view of the page starts without.
const liveRowGap = 6;
const liveRowOverscan = 400;
const liveAssignOpen = new Set();
const liveAssignTicks = new Map();
const liveRowQueries = { assign: '', holders: '' };
// Measured heights by kind, member and open state; rows not yet drawn count as the last one measured of their kind.
const liveRowHeights = new Map();
const liveRowGuess = { assign: 62, holders: 62, open: 330 };
let liveRowCache = null;

function liveRowList(kind, drawn) {
  liveRowQueries[kind] = '';
  if (kind === 'assign') {
    liveAssignOpen.clear();
    liveAssignTicks.clear();
  }
  return `<div class="live-row-list" data-live-rows="${kind}">${drawn ? liveRowMarkup(kind, 0, innerHeight + liveRowOverscan, null) : ''}</div>`;
}

// The listed members of a kind, each with the text its search matches; rebuilt when the directory or the edited
// role changes.
function liveRowEntries(kind) {
  const role = liveRoleEditor;
  if (liveRowCache?.directory !== liveDirectory || liveRowCache.role !== role) liveRowCache = { directory: liveDirectory, role, kinds: {} };
  const cached = liveRowCache.kinds[kind];
  if (cached && cached.query === liveRowQueries[kind]) return cached.listed;
  const all = cached?.all ?? liveDirectory.members.map((member) => {
    const marks = ['u-' + member.id];
    if (kind === 'assign' && member.id === liveDirectory.owner_id) marks.push('Владелец');
    const held = kind === 'assign' ? liveMemberRoles(member).map((r) => r.name) : [];
    const parts = [member.name, ...marks, ...held];
    return { id: String(member.id), member, marks, held, parts, search: parts.join('\n').toLowerCase() };
  });
  const query = liveRowQueries[kind];
  const listed = query ? all.filter((entry) => entry.search.includes(query)) : all;
  liveRowCache.kinds[kind] = { all, query, listed };
  return listed;
}

function liveRowKey(kind, entry) {
  return `${kind}:${entry.id}:${kind === 'assign' && liveAssignOpen.has(entry.id) ? 'open' : ''}`;
}

function liveRowHeight(kind, entry) {
  const open = kind === 'assign' && liveAssignOpen.has(entry.id);
  return liveRowHeights.get(liveRowKey(kind, entry)) ?? (open ? liveRowGuess.open : liveRowGuess[kind]);
}

// The disclosure's boxes and button, drawn only while it is open.
function liveAssignBody(member) {
  return `<div class="live-role-assign-list">${customLiveRoles().map((role) => `<label class="field check"><input type="checkbox" value="${role.id}"${member.roles.includes(role.id) ? ' checked' : ''}> ${liveRoleDot(role)}<span${liveRoleNameAttrs(role)}>${escapeHtml(role.name)}</span></label>`).join('')}</div><button type="button" class="primary" data-live-role-assign="${member.id}">Сохранить роли</button>`;
}

function liveRowMarkupOf(kind, entry) {
  const { member } = entry;
  if (kind === 'holders') {
    const holds = member.roles.includes(liveRoleEditor);
    return `<div class="server-row" data-settings-search-row${serverSearchText(entry.parts)} data-live-row="${entry.id}">${liveMemberAvatar(member)}<div class="server-row-text"><b>${escapeHtml(member.name)}</b><small>u-${member.id}</small></div><div class="server-row-actions"><button type="button" class="secondary" data-live-role-command="${holds ? 'member-remove' : 'member-add'}" data-value="${member.id}">${holds ? 'Убрать' : 'Добавить'}</button></div></div>`;
  }
  const controls = liveIsOwner() && customLiveRoles().length > 0;
  const line = [...entry.marks.map(escapeHtml), ...entry.held.map((name) => `<bdi>${escapeHtml(name)}</bdi>`)].join(' · ');
  const open = liveAssignOpen.has(entry.id);
  const assign = controls ? `<details class="live-role-assign" data-live-role-member="${member.id}"${open ? ' open' : ''}><summary>Роли</summary>${open ? liveAssignBody(member) : ''}</details>` : '';
  // The "Роли" disclosure names every role: the search reads the line, not the row.
  return `<div class="server-row live-member-row" data-settings-search-row${serverSearchText(entry.parts)} data-live-row="${entry.id}">${liveMemberAvatar(member)}<div class="server-row-text"><b>${escapeHtml(member.name)}</b><small>${line}</small></div><div class="server-row-actions">${assign}</div></div>`;
}

// The rows that reach into [from, to) (pixels from the list's top) and the row of `keep`, with spacers for the rest.
function liveRowMarkup(kind, from, to, keep) {
  const parts = [];
  let top = 0;
  let gap = 0;
  for (const entry of liveRowEntries(kind)) {
    const height = liveRowHeight(kind, entry);
    if ((top + height > from && top < to) || entry.id === keep) {
      if (gap) parts.push(`<div class="live-row-space" style="height:${gap}px"></div>`);
      gap = 0;
      parts.push(liveRowMarkupOf(kind, entry));
    } else gap += height;
    top += height;
  }
  if (gap) parts.push(`<div class="live-row-space" style="height:${gap}px"></div>`);
  return parts.join('');
}

// Which control of its row has the focus, to find it again in the row drawn anew.
function liveRowFocus(list) {
  const now = document.activeElement;
  const row = list.contains(now) ? now.closest('[data-live-row]') : null;
  if (!row) return null;
  const selector = now.matches('input[type="checkbox"]') ? `input[value="${CSS.escape(now.value)}"]`
    : now.matches('summary') ? 'summary' : now.matches('[data-live-role-assign]') ? '[data-live-role-assign]'
      : now.matches('[data-live-role-command]') ? '[data-live-role-command^="member-"]' : null;
  return { id: row.dataset.liveRow, selector, element: now };
}

// Draws the rows in view of the settings window into the list, keeping every row drawn the same (with what it
// holds: the focus, a menu, an error line under it) and the row at the window's top edge where it stood. `keep`: a
// member whose row is drawn wherever it is (the one just saved, whose button takes the focus back).
function drawLiveRows(list, keep = null) {
  const kind = list.dataset.liveRows;
  const box = list.closest('.server-settings-content');
  const shown = Boolean(box && list.getClientRects().length);
  const focus = liveRowFocus(list);
  let from = 0;
  let to = innerHeight;
  let anchor = null;
  if (shown) {
    const area = box.getBoundingClientRect();
    const listTop = list.getBoundingClientRect().top;
    from = area.top - listTop;
    to = area.bottom - listTop;
    for (const row of list.querySelectorAll(':scope > [data-live-row]')) {
      const rect = row.getBoundingClientRect();
      if (rect.bottom > area.top) {
        anchor = { id: row.dataset.liveRow, top: rect.top };
        break;
      }
    }
  }
  for (let pass = 0; pass < 2; pass++) {
    const markup = liveRowMarkup(kind, from - liveRowOverscan, to + liveRowOverscan, focus?.id ?? keep);
    if (markup !== list.liveRowsShown) {
      // The form's one error line may stand under a row: it stays with that row, or goes under the list.
      const line = list.querySelector(':scope > [data-settings-error]');
      const under = line?.previousElementSibling?.dataset.liveRow ?? null;
      line?.remove();
      drawKeeping(list, markup);
      list.liveRowsShown = markup;
      if (line) (list.querySelector(`:scope > [data-live-row="${under}"]`) ?? list).after(line);
      putLiveTicks(list);
    }
    if (!shown || !measureLiveRows(list, kind)) break;
  }
  if (shown && anchor) {
    const row = list.querySelector(`:scope > [data-live-row="${CSS.escape(anchor.id)}"]`);
    if (row) box.scrollTop += row.getBoundingClientRect().top - anchor.top;
  }
  if (focus && !focus.element.isConnected && focus.selector) {
    list.querySelector(`[data-live-row="${CSS.escape(focus.id)}"] ${focus.selector}`)?.focus({ preventScroll: true });
  }
}

// Notes the drawn rows' heights; true when one differs from what the spacers counted on. Kept to the fraction: a
// spacer that stands for rows rounded would move the rows below it when it takes or gives back one of them.
function measureLiveRows(list, kind) {
  let changed = false;
  for (const row of list.querySelectorAll(':scope > [data-live-row]')) {
    const entry = { id: row.dataset.liveRow };
    const key = liveRowKey(kind, entry);
    const height = row.getBoundingClientRect().height + liveRowGap;
    if (liveRowHeights.get(key) !== height) {
      changed ||= height !== liveRowHeight(kind, entry);
      liveRowHeights.set(key, height);
    }
    if (kind === 'assign' && liveAssignOpen.has(entry.id)) liveRowGuess.open = height;
    else liveRowGuess[kind] = height;
  }
  return changed;
}

// Ticks not yet saved, put back into the open disclosures drawn anew. They are kept as the person's changes against
// the saved roles, so that a role given or taken meanwhile elsewhere shows as it is now beside them.
function putLiveTicks(list) {
  for (const [id, changes] of liveAssignTicks) {
    const box = list.querySelector(`.live-role-assign[data-live-role-member="${CSS.escape(id)}"][open]`);
    if (!box) continue;
    for (const input of box.querySelectorAll('input[type="checkbox"]')) {
      if (changes.has(input.value)) input.checked = changes.get(input.value);
    }
  }
}

// A box the person ticked or unticked: a change against the member's saved roles, or none when it is back to them.
function noteLiveTick(box, input) {
  const id = box.dataset.liveRoleMember;
  const held = liveMemberById(Number(id))?.roles.includes(Number(input.value)) ?? false;
  const changes = liveAssignTicks.get(id) ?? new Map();
  if (input.checked === held) changes.delete(input.value);
  else changes.set(input.value, input.checked);
  if (changes.size) liveAssignTicks.set(id, changes);
  else liveAssignTicks.delete(id);
}

function drawLiveRowLists(keep = null) {
  for (const list of dialog.querySelectorAll('[data-live-rows]')) drawLiveRows(list, keep);
}

// The page's search field: lists the matching rows, from the top of what the window shows. True when the query
// hid every member.
function filterLiveRows(list, query) {
  const kind = list.dataset.liveRows;
  liveRowQueries[kind] = query;
  drawLiveRows(list);
  return liveDirectory.members.length > 0 && liveRowEntries(kind).length === 0;
}

function toggleLiveAssign(details) {
  const id = details.dataset.liveRoleMember;
  const member = liveMemberById(Number(id));
  if (details.open) {
    liveAssignOpen.delete(id);
    details.open = false;
    while (details.lastElementChild && details.lastElementChild.localName !== 'summary') details.lastElementChild.remove();
  } else if (member) {
    liveAssignOpen.add(id);
    details.insertAdjacentHTML('beforeend', liveAssignBody(member));
    details.open = true;
  }
  const list = details.closest('[data-live-rows]');
  if (!list) return;
  putLiveTicks(list);
  drawLiveRows(list);
}

// Opens a member's disclosure in a page that may not have drawn its row: the window is scrolled to it first.
function revealLiveAssign(id) {
  const list = dialog.querySelector('[data-live-rows="assign"]');
  const box = list?.closest('.server-settings-content');
  if (!list || !box || !liveMemberById(id)) return null;
  liveAssignOpen.add(String(id));
  let top = 0;
  for (const entry of liveRowEntries('assign')) {
    if (entry.id === String(id)) break;
    top += liveRowHeight('assign', entry);
  }
  box.scrollTop += list.getBoundingClientRect().top - box.getBoundingClientRect().top + top;
  drawLiveRows(list, String(id));
  return list.querySelector(`[data-live-role-member="${id}"]`);
}

function liveMembersPage() {
  if (!liveDirectoryReady) return '<p class="server-empty" data-live-directory-loading>Загружаем участников…</p>';
  return serverFilter('Поиск по имени, роли или ID', 'Никого не нашли.') +
    (liveDirectory.members.length ? liveRowList('assign', true) : '<p class="server-empty">Участников пока нет</p>');
}

function saveLiveAssignment(button) {
  if (!liveIsOwner()) return;
  const box = button.closest('[data-live-role-member]');
  const roles = [...box.querySelectorAll('input[type="checkbox"]:checked')].map((input) => Number(input.value));
  updateLiveRoles(button, `/api/members/${button.dataset.liveRoleAssign}/roles`, 'PUT', { roles });
}

// A saved member's change, or a newer directory, shown in the rows in place: the saved row shows what the server
// holds now, every other row keeps what the person did in it. The role editor's count of holders follows.
function refreshLiveRows(saved = null) {
  if (saved !== null) liveAssignTicks.delete(saved);
  const tab = dialog.querySelector('[data-live-role-tab="members"]');
  const role = liveEditedRole();
  if (tab && role && role.id !== 0) {
    const label = `Участники (${liveRoleHolders(role.id)})`;
    if (tab.textContent !== label) tab.textContent = label;
  }
  drawLiveRowLists(saved);
}

// ---- Listeners ----

concept.addEventListener('contextmenu', (event) => {
  const anchor = event.target.closest('[data-live-member]');
  if (!anchor) return;
  event.preventDefault();
  openLiveMemberContext(anchor, event);
});

concept.addEventListener('input', (event) => {
  if (!event.target.matches('.live-member-search')) return;
  liveRosterQuery = event.target.value;
  refreshLiveRosterResults();
});

concept.addEventListener('scroll', (event) => {
  if (personScrolled(event)) closeLiveMemberContext();
  if (event.target.matches?.('[data-live-roster-results]')) drawLiveRosterWindow(event.target, true);
}, true);
window.addEventListener('resize', () => closeLiveMemberContext());

liveMemberMenu().addEventListener('click', (event) => {
  const button = event.target.closest('[data-live-member-command]');
  if (button) runLiveMemberCommand(button.dataset.liveMemberCommand);
});

document.addEventListener('pointerdown', (event) => {
  const menu = document.getElementById('live-member-context');
  if (menu && !menu.hidden && !menu.contains(event.target)) closeLiveMemberContext();
});

document.addEventListener('keydown', (event) => {
  if (event.key !== 'Escape') return;
  const menu = document.getElementById('live-member-context');
  if (!menu || menu.hidden) return;
  event.preventDefault();
  closeLiveMemberContext(true);
});

// A role menu is a disclosure over the next rows: a press anywhere else closes it, and so does the keyboard focus
// going elsewhere; Escape closes it before it would close the settings window.
document.addEventListener('pointerdown', (event) => {
  for (const menu of dialog.querySelectorAll('.live-role-menu[open]')) {
    if (!menu.contains(event.target)) menu.open = false;
  }
});

dialog.addEventListener('focusout', (event) => {
  const menu = event.target.closest?.('.live-role-menu[open]');
  if (menu && event.relatedTarget instanceof Element && !menu.contains(event.relatedTarget)) menu.open = false;
});

// Placed in the window, the menu would stay behind while its row scrolls away.
dialog.addEventListener('scroll', (event) => {
  const menu = dialog.querySelector('.live-role-menu[open]');
  if (!menu || menu.contains(event.target) || !liveRoleMenuAnchor) return;
  const box = menu.querySelector('summary').getBoundingClientRect();
  if (Math.abs(box.left - liveRoleMenuAnchor.left) > 0.5 || Math.abs(box.top - liveRoleMenuAnchor.top) > 0.5) closeLiveRoleMenus();
}, true);

addEventListener('resize', () => closeLiveRoleMenus());

dialog.addEventListener('keydown', (event) => {
  const menu = event.key === 'Escape' && dialog.querySelector('.live-role-menu[open]');
  if (!menu) return;
  event.preventDefault();
  menu.open = false;
  menu.querySelector('summary').focus();
});

dialog.addEventListener('click', (event) => {
  const disclosure = event.target.closest('.live-role-menu > summary');
  if (disclosure) {
    // Opened here rather than by the disclosure itself, so that the list is placed before it is first drawn.
    event.preventDefault();
    if (disclosure.parentElement.open) closeLiveRoleMenus();
    else openLiveRoleMenu(disclosure.parentElement);
    return;
  }
  const assignSummary = event.target.closest('.live-role-assign > summary');
  if (assignSummary) {
    // Its boxes are drawn as it opens.
    event.preventDefault();
    toggleLiveAssign(assignSummary.parentElement);
    return;
  }
  const tab = event.target.closest('[data-live-role-tab]');
  if (tab) {
    showLiveRoleTab(tab.dataset.liveRoleTab);
    return;
  }
  const command = event.target.closest('[data-live-role-command]');
  if (command) {
    runLiveRoleCommand(command);
    return;
  }
  const assign = event.target.closest('[data-live-role-assign]');
  if (assign) saveLiveAssignment(assign);
});

dialog.addEventListener('input', (event) => {
  if (event.target.matches('[name="role-style"], [name="role-color"], [name="role-secondary"]')) previewLiveRole();
});

dialog.addEventListener('change', (event) => {
  const box = event.target.closest?.('.live-role-assign');
  if (!box || !event.target.matches('input[type="checkbox"]')) return;
  noteLiveTick(box, event.target);
});

dialog.addEventListener('scroll', (event) => {
  if (event.target.matches?.('.server-settings-content')) drawLiveRowLists();
}, true);
addEventListener('resize', () => drawLiveRowLists());
