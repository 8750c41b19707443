// shell.js: skeleton hooks, layout, channel column, header, panel width, connection indicator, host hooks, boot and timers.
//
// The timers call the pollers through takeTurn, which skips a turn while the poller's previous promise is pending,
// so a poller returns the promise of its request. liveRightsStale reads the directory at once.
//
// Calls into other files:
//   core.js     state, conceptState, concept, dialog, render, handleAction, escapeHtml, icon, iconButton, selected,
//               channelIcon, showNotice, loadProfileData, saveProfileData, liveRequest, fieldCaret, putCaret, isolateName,
//               focusSelector, restoreFocus, forgetPlace
//   (menus)     closePaperMessageMenu, closeForumTopicMenu, hideMemberMenu, closeLiveMemberContext, hideChannelMenu,
//               closeAdminMenus, closeLiveRoleMenus: what closes each menu when Tab leaves it
//   admin.js    adminServer, adminRoom, adminTuple
//   chat.js     isLiveChat, liveChat, liveMessageList, liveReplyBar, takeLiveChatTurn, attachLiveChatListeners
//   mentions.js liveMentionBadge, pollLiveMentions, clearLiveMention
//   members.js  renderLiveRosterAside, pollLiveDirectory, liveDirectoryReady, liveMemberListShown
//   settings.js serverTagMarkup, serverSettingsActive, settingsSection
//   profiles.js ownProfile
//   voice.js    renderVoiceDock, paperVoiceRoster, voiceClock, serverPresence, renderVoiceRoomStage, voiceStatus,
//               pollLiveVoice, moveVoiceMember
//   messages.js paperPinnedBanner, renderPaperMessages, paperReplyDraft, paperComposerDraft, lostDraftLine, paperNotificationMode,
//               closeEmojiPicker
//   forum.js    renderForum

const root = document.documentElement;
const liveServerEnabled = root.hasAttribute('data-local-server');
const liveAccountId = Number(root.dataset.accountId);

// The built-in server list; the live values of the page always win over it.
const conceptServers = [{ name: 'Marovale', icon: 'moon', tone: '#9ce7cc', address: '', image: '' }];

function serverWithProfile(index = 0) {
  const base = { ...conceptServers[index] };
  const local = adminServer().settings?.profile || {};
  return {
    ...base,
    ...local,
    name: root.dataset.serverName ?? base.name,
    image: root.dataset.serverIcon ?? '',
    address: location.host,
  };
}

function currentServer() {
  return serverWithProfile(state.server);
}

function serverAvatar(server) {
  return server.image
    ? `<img class="server-profile-image" alt="" src="${escapeHtml(server.image)}">`
    : icon(server.icon || 'moon');
}

function currentChannel() {
  const room = adminRoom(state.channel);
  return room ? adminTuple(room) : ['', 'Канал не выбран', false];
}

function settingsChannel() {
  const room = adminRoom(dialogContext.channel);
  return room ? adminTuple(room) : currentChannel();
}

// ---- connection indicator ----

const liveConnectionLabels = { pending: 'Подключение…', online: 'Сервер на связи', offline: 'Нет связи' };
let liveConnection = 'pending';

function liveConnectionMarkup() {
  return `<small data-live-status role="status" data-connection="${liveConnection}" data-connected="${liveConnection === 'online'}">${liveConnectionLabels[liveConnection]}</small>`;
}

// Only the mention poll calls this; the chat poll keeps its own flag per channel.
function setLiveConnection(next) {
  if (next === liveConnection) return;
  liveConnection = next;
  for (const label of concept.querySelectorAll('[data-live-status]')) {
    label.dataset.connection = next;
    label.dataset.connected = String(next === 'online');
    label.textContent = liveConnectionLabels[next];
  }
}

// ---- server picker and rail ----

function serverMenuItem(iconName, label, action) {
  return `<button type="button" role="menuitem" data-action="${action}">${icon(iconName)}<span>${label}</span></button>`;
}

function serverPicker(includeSettings) {
  const server = currentServer();
  const menu = conceptState.picker ? `<div class="concept-picker" role="menu" aria-label="Меню сервера">
      ${includeSettings ? serverMenuItem('gear', 'Настройки сервера', 'serverSettings') +
        serverMenuItem('userPlus', 'Пригласить на сервер', 'inviteServer') +
        serverMenuItem('bell', 'Уведомления сервера', 'serverMentionNotifications') + '<hr>' : ''}
      <button type="button" role="menuitem" data-concept="server" data-value="0" aria-pressed="true"><span class="crest small">${serverAvatar(server)}</span><span>${escapeHtml(server.name)}</span></button>
      <hr>
      <a class="local-server-menu-link" role="menuitem" href="/?choose=1">${icon('plus')}<span>Подключиться к серверу</span></a>
    </div>` : '';
  return `<div class="server-anchor">
    <button type="button" class="current-server" data-concept="picker" aria-expanded="${conceptState.picker}" aria-haspopup="menu">
      <span class="crest">${serverAvatar(server)}</span>
      <span class="server-title"><strong>${escapeHtml(server.name)}</strong>${liveConnectionMarkup()}</span>
      ${icon('down')}
    </button>${menu}</div>`;
}

function paperServerBar() {
  const server = currentServer();
  const open = conceptState.paperServers;
  const name = escapeHtml(server.name);
  return `<section class="paper-serverbar${open ? '' : ' collapsed'}" aria-label="Серверы">
    <div class="paper-serverbar-head">
      ${iconButton('down', open ? 'Свернуть серверы' : 'Развернуть серверы', 'togglePaperServers', `aria-controls="paper-server-slots" aria-expanded="${open}"`, 'server-rail-toggle')}
      <span class="paper-serverbar-word">Сервера</span>
      <span class="crest tiny">${serverAvatar(server)}</span><span class="paper-serverbar-name">${name}</span>${serverTagMarkup()}
    </div>
    <div id="paper-server-slots"${open ? '' : ' hidden'}>
      <nav class="paper-server-rail" aria-label="Добавленные серверы">
        <button type="button" class="paper-server-slot" data-concept="server" data-value="0" style="--tone:${escapeHtml(server.tone)}" aria-label="${name}" aria-pressed="true"><span class="crest">${serverAvatar(server)}</span><span class="slot-label">${name}</span></button>
        <a class="paper-server-slot add" href="/?choose=1" aria-label="Подключиться к серверу" title="Подключиться к серверу"><span class="crest">${icon('plus')}</span><span class="slot-label">Добавить</span></a>
      </nav>
    </div>
  </section>`;
}

// ---- channel list ----

function paperChannelRow(room) {
  const tuple = adminTuple(room);
  const [id, name, voice] = tuple;
  const live = !voice && isLiveChat(id);
  const people = voice ? serverPresence().get(id)?.members.size || 0 : 0;
  const drop = escapeHtml(room.category ?? '');
  const safeId = escapeHtml(id);
  let extra = '';
  if (voice) {
    const status = voiceStatus(id);
    const label = status ? `Изменить статус: ${escapeHtml(status)}` : 'Задать статус канала';
    const text = status ? escapeHtml(status) : 'Задать статус канала';
    extra = `<button type="button" class="paper-voice-status${status ? '' : ' is-empty'}" data-action="voiceStatus" data-value="${safeId}" title="${text}" aria-label="${label}">${text}</button>${paperVoiceRoster(id)}`;
  }
  return `<li data-channel-drop="${drop}" data-channel-before="${safeId}">
    <button type="button" class="paper-row" draggable="true" data-concept="paperChannel" data-value="${safeId}"${state.channel === id ? ' aria-current="page"' : ''}>
      <span class="paper-row-icon">${icon(channelIcon(tuple))}</span><span class="paper-row-name">${name}</span>
      ${people ? `<span class="paper-channel-count" aria-label="В комнате: ${people}">${people}</span>${voiceClock(id)}` : ''}
      ${live ? liveMentionBadge(id) : ''}
    </button>${extra}</li>`;
}

function paperChannelGroup(category, index) {
  const rows = adminServer().rooms.filter((room) => (room.category ?? null) === index).map(paperChannelRow).join('');
  if (index === null) return rows ? `<ul class="paper-channel-list" aria-label="Каналы без категории">${rows}</ul>` : '';
  const id = escapeHtml(index);
  const open = !conceptState.paperCollapsed.has(index);
  return `<section class="paper-channel-group" data-admin-category="${id}">
    <h2 class="nav-heading" data-channel-drop="${id}">
      <button type="button" class="nav-toggle" data-concept="paperGroup" data-value="${id}" aria-expanded="${open}" aria-controls="paper-channel-group-${id}">${icon(open ? 'down' : 'right')}<span>${escapeHtml(category.name)}</span></button>
      ${iconButton('plus', 'Добавить канал', 'adminCreateChannel', `data-value="${id}"`, 'nav-add')}
    </h2>
    <ul class="paper-channel-list" id="paper-channel-group-${id}"${open ? '' : ' hidden'}>${rows}</ul>
    <div class="admin-category-tail" data-channel-drop="${id}"${open ? '' : ' hidden'}></div>
  </section>`;
}

function conceptButton(name, label, kind, extra, className) {
  return `<button type="button" class="icon-btn ${className}" title="${label}" aria-label="${label}" data-concept="${kind}" ${extra}>${icon(name)}</button>`;
}

function paperChannelHeader(name, voice, forum) {
  const id = state.channel;
  const live = !voice && !forum && isLiveChat(id);
  const panelOpen = voice ? conceptState.paperVoiceMembers : conceptState.paperMembers;
  const mark = forum ? icon('forum') : voice ? '' : '<span class="channel-hash"># </span>';
  const off = paperNotificationMode(id) === 'off';
  return `<header class="paper-head">
    <div class="paper-head-title">
      ${conceptButton('menu', 'Чаты и комнаты', 'paperNav', selected(conceptState.paperNav), 'nav-overlay-button')}
      <h1 title="${name}">${mark}<span class="paper-head-name">${name}</span></h1>
    </div>
    <div class="paper-head-tools">
      ${live ? '' : '<span class="demo-tag" title="Этот раздел работает как макет">Демо</span>'}
      ${!voice && !live && id ? iconButton(off ? 'bellOff' : 'bell', 'Параметры уведомлений', 'paperNotifications', off ? selected(true) : '') : ''}
      ${!voice && !forum && !live && id ? iconButton('pin', 'Закреплённые сообщения', 'pins') : ''}
      ${conceptButton('users', panelOpen ? 'Скрыть список участников' : 'Показать список участников', 'paperMembers', selected(panelOpen), 'members-toggle')}
    </div>
  </header>`;
}

function conceptMessages(id) {
  return isLiveChat(id) ? liveMessageList(id) : renderPaperMessages(id);
}

function conceptComposer(id) {
  const [, name] = currentChannel();
  const live = isLiveChat(id);
  const chat = live ? liveChat(id) : null;
  const draft = live ? chat?.draft : paperComposerDraft(id);
  const limits = (live ? ' data-max-chars="2000"' : '') + (draft ? ` value="${escapeHtml(draft)}"` : '');
  const disabled = live && (!chat?.connected || chat?.sending) ? ' disabled' : '';
  return `<div class="paper-composer">
    <div class="paper-reply-slot">${live ? liveReplyBar(id) : paperReplyDraft(id)}</div>
    <form class="concept-composer">
      ${live ? '' : iconButton('plus', 'Прикрепить файл', 'attach')}
      <input id="${escapeHtml(composerId(id))}" name="message" aria-label="Сообщение" placeholder="Сообщение в #${name}" autocomplete="off"${limits}>
      <button type="button" class="icon-btn" data-emoji-picker title="Вставить эмодзи" aria-label="Вставить эмодзи" aria-expanded="false">${icon('smile')}</button>
      <button type="submit" class="icon-btn send" aria-label="Отправить"${disabled}>${icon('send')}</button>
    </form>
  </div>`;
}

// The composer's field is its channel's: a redraw that opens another channel puts no focus into that one's field.
function composerId(channel) {
  return `composer-${channel}`;
}

// Where the caret stood in each channel's composer, so that one drawn again (after a switch to another channel and
// back, say) takes what comes next where the person left off, not in front of the draft.
const composerCarets = new Map();

function keepComposerCaret() {
  const channel = concept.querySelector('.paper-scroll[data-feed-channel]')?.dataset.feedChannel;
  const input = concept.querySelector('.concept-composer input');
  if (channel !== undefined && input) composerCarets.set(channel, fieldCaret(input));
}

function putComposerCaret() {
  const input = concept.querySelector('.concept-composer input');
  if (input) putCaret(input, composerCarets.get(state.channel) ?? null);
}

function paperMainContent(id, voice, forum) {
  if (forum) return renderForum(adminRoom(id));
  if (voice) return renderVoiceRoomStage(id);
  return (isLiveChat(id) ? '' : paperPinnedBanner(id)) + conceptMessages(id);
}

function renderPaper() {
  const [id, name, voice, forum] = currentChannel();
  const server = adminServer();
  const groups = server.categories.map((category) => paperChannelGroup(category, category.id)).join('');
  const feedMark = id && !voice && !forum ? ` data-feed-channel="${escapeHtml(id)}"` : '';
  // Closed in the narrow layout, the column lies off screen: out of reach of Tab and of assistive technology.
  const away = narrowLayout.matches && !conceptState.paperNav ? ' inert' : '';
  return `<aside class="paper-nav" aria-label="Чаты и комнаты"${away}>
      <div class="paper-nav-top">
        ${serverPicker(true)}
        ${iconButton('userPlus', 'Пригласить на сервер', 'inviteServer', '', 'invite-button')}
        <button type="button" class="icon-btn nav-close" data-concept="paperNav" title="Свернуть каналы" aria-label="Свернуть каналы">${icon('close')}</button>
      </div>
      <div class="paper-folders">
        ${paperChannelGroup({}, null)}${groups}
        <div class="admin-channel-tail" data-channel-drop=""></div>
      </div>
      ${renderVoiceDock()}
      <div class="channel-panel-resizer" role="separator" aria-label="Ширина списка каналов" aria-orientation="vertical" aria-valuemin="${panelMinimum}" tabindex="0"></div>
    </aside>
    <section class="paper-main">
      ${paperServerBar()}
      ${paperChannelHeader(name, voice, forum)}
      <div class="paper-body">
        <div class="paper-feed">
          <div class="paper-scroll"${feedMark}><div class="paper-inner">${id ? paperMainContent(id, voice, forum) : ''}</div></div>
          ${lostDraftLine()}${voice || forum || !id ? '' : conceptComposer(id)}
        </div>
      </div>
      ${renderLiveRosterAside(voice, id)}
    </section>
    <button type="button" class="nav-scrim" data-concept="paperNav" aria-label="Свернуть каналы" tabindex="-1"></button>`;
}

// ---- context menus ----

// Where each open menu was opened from, as the control itself and as a redraw finds it again.
const menuOpeners = new WeakMap();

// The control a menu hangs from takes the focus back; an anchor that cannot (a message, a topic) hands it to its
// first button.
function menuOpener(anchor) {
  if (!(anchor instanceof Element) || anchor === document.body) return null;
  const control = anchor.matches('button, a[href], input, select, textarea, summary, [tabindex]') ? anchor
    : anchor.querySelector('button, a[href], [tabindex]');
  return control ? { element: control, selector: focusSelector(control) } : null;
}

function positionContextMenu(menu, x, y, opener = document.activeElement) {
  menuOpeners.set(menu, menuOpener(opener));
  // One open menu at a time: the picker is one too.
  closeEmojiPicker();
  // Measured at the origin: left where it last stood near an edge, the menu would be squeezed to the room there.
  menu.style.left = '0px';
  menu.style.top = '0px';
  menu.hidden = false;
  const box = menu.getBoundingClientRect();
  menu.style.left = `${Math.max(4, Math.min(x, innerWidth - box.width - 4))}px`;
  menu.style.top = `${Math.max(4, Math.min(y, innerHeight - box.height - 4))}px`;
  menu.querySelector('button:not([hidden])')?.focus({ preventScroll: true });
}

// Chromium gives a context menu opened from the keyboard (the ContextMenu key, Shift+F10) the focused element's
// coordinates, so only the key pressed just before tells it from a right click there.
let menuKeyDown = false;
let keyboardContextMenu = null;

document.addEventListener('keydown', (event) => {
  menuKeyDown = event.key === 'ContextMenu' || (event.shiftKey && event.key === 'F10');
}, true);
document.addEventListener('pointerdown', () => (menuKeyDown = false), true);

// Where the menu of a context-menu event opens: at the pointer, or for the keyboard at the anchor's lower left corner.
function contextMenuPoint(anchor, event) {
  if (event && event !== keyboardContextMenu) return [event.clientX, event.clientY];
  const box = anchor.getBoundingClientRect();
  return [box.left, box.bottom];
}

function showLocalMenu(menu, anchor, event) {
  positionContextMenu(menu, ...contextMenuPoint(anchor, event), anchor);
}

// A menu that closes while it holds the focus hands it back to the control it was opened from (found again when a
// redraw replaced it), or to where the person goes on: the focus never stays on a hidden item.
function hideMenu(menu) {
  if (!menu) return;
  const inside = menu.contains(document.activeElement);
  menu.hidden = true;
  if (inside) returnFocusTo(menuOpeners.get(menu));
}

function returnFocusTo(opener) {
  if (focusInReach(opener?.element) || restoreFocus(opener?.selector)) return;
  landFocus();
}

// Arrows, Home and End move between a menu's items, round from one end to the other. A slider in a menu keeps these
// keys for its value; Tab reaches it.
const menuMoves = { ArrowDown: 1, ArrowUp: -1, Home: 0, End: 0 };

function moveInMenu(event) {
  const target = event.target instanceof Element ? event.target : null;
  const menu = target?.closest('[role="menu"], .maro-context-menu');
  if (!menu || target.matches('input:not([type="checkbox"]):not([type="radio"]), textarea, select')) return;
  const items = [...menu.querySelectorAll('button, a[href], input[type="checkbox"], input[type="radio"]')]
    .filter((item) => !item.disabled && inReach(item));
  if (!items.length) return;
  event.preventDefault();
  const at = items.findIndex((item) => item === target || item.contains(target));
  const next = event.key === 'Home' ? 0 : event.key === 'End' ? items.length - 1
    : (at + menuMoves[event.key] + (at < 0 && event.key === 'ArrowUp' ? 1 : 0) + items.length) % items.length;
  items[next].focus({ preventScroll: true });
}

// Tab out of a context menu closes it, as a press outside does; its closer puts nothing back, the focus has moved on.
// The server menu is drawn in the page and has its own rules.
const menuClosers = [
  ['#paper-message-menu', () => closePaperMessageMenu()],
  ['#forum-topic-menu', () => closeForumTopicMenu()],
  ['#paper-member-menu', () => hideMemberMenu()],
  ['#live-member-context', () => closeLiveMemberContext()],
  ['#paper-channel-menu', () => hideChannelMenu()],
  ['#admin-menu', () => closeAdminMenus()],
  ['.live-role-menu-list', () => closeLiveRoleMenus()],
];

function openMenuOf(target) {
  const menu = target instanceof Element ? target.closest('.maro-context-menu') : null;
  return menu && inReach(menu) ? menu : null;
}

function closeMenu(menu) {
  menuClosers.find(([selector]) => menu.matches(selector))?.[1]();
}

document.addEventListener('focusout', (event) => {
  const menu = openMenuOf(event.target);
  const to = event.relatedTarget;
  if (menu && to instanceof Element && !menu.contains(to)) closeMenu(menu);
});

// Past the last item (or before the first) Tab would leave the page altogether from a menu at the end of the page,
// or a dialog from one at its end: the menu closes onto the control it was opened from, and Tab goes on from there.
function tabOutOfMenu(event) {
  const menu = openMenuOf(event.target);
  if (!menu) return;
  const items = [...menu.querySelectorAll('button, a[href], input, select, textarea')].filter((item) => !item.disabled && inReach(item));
  if (items.at(event.shiftKey ? 0 : -1) === event.target) closeMenu(menu);
}

document.addEventListener('keydown', (event) => {
  if (event.key === 'Tab') tabOutOfMenu(event);
  else if (event.key in menuMoves && !event.altKey && !event.ctrlKey && !event.metaKey) moveInMenu(event);
});

// ---- focus after the channel column closes ----

// Drawn, and not in the closed channel column or a closed dialog.
function inReach(control) {
  return Boolean(control?.isConnected && !control.closest('[inert]') && control.getClientRects().length);
}

// The first of these controls that a person can reach and that takes the focus has it; false when none did.
function focusInReach(...controls) {
  for (const control of controls) {
    if (!inReach(control)) continue;
    control.focus({ preventScroll: true });
    if (document.activeElement === control) return true;
  }
  return false;
}

// The focus went nowhere a person can act from: the body, or a control that was hidden or taken away.
function focusLost() {
  const now = document.activeElement;
  return !now || now === document.body || !inReach(now);
}

// Where a person goes on from when the control they were on is gone: the composer, else the open channel's row,
// else the header's button that opens the channel column.
function landFocus() {
  return focusInReach(concept.querySelector('.concept-composer input'),
    concept.querySelector('.paper-nav .paper-row[aria-current="page"]'), channelListToggle());
}

// A channel that the page opens itself (one just made) is brought into view in the list, as one the person picked
// is: the list keeps its pixels and moves only as far as the row needs, clear of the call bar below it. The place it
// held is given up for this draw, or holding it would take the list back off the row.
function drawShowingOpenRow(draw) {
  const top = concept.querySelector('.paper-folders')?.scrollTop ?? 0;
  forgetPlace('.paper-folders');
  draw();
  const box = concept.querySelector('.paper-folders');
  const row = box?.querySelector('.paper-row[aria-current="page"]');
  if (!row) return;
  box.scrollTop = top;
  const own = row.getBoundingClientRect();
  const edge = box.getBoundingClientRect().top + box.clientTop;
  if (own.top < edge) box.scrollTop -= edge - own.top;
  else if (own.bottom > edge + box.clientHeight) box.scrollTop += Math.min(own.bottom - edge - box.clientHeight, own.top - edge);
}

// The header's button that opens the channel column again: where a person left in the narrow layout goes on from.
function channelListToggle() {
  return concept.querySelector('.paper-head .nav-overlay-button');
}

// ---- channel panel width ----

const panelWidthKey = 'marovale.channel-panel-width.v1';
const panelMinimum = 180;
const panelMaximum = 324;

function clampPanelWidth(value) {
  return Math.min(panelMaximum, Math.max(panelMinimum, value));
}

function storedPanelWidth() {
  const value = loadProfileData(panelWidthKey, 272);
  return typeof value === 'number' && Number.isFinite(value) ? clampPanelWidth(value) : 272;
}

let preferredPanelWidth = storedPanelWidth();

function panelViewportMaximum() {
  return Math.min(panelMaximum, Math.max(panelMinimum, innerWidth - 590));
}

function applyChannelPanelWidth() {
  const maximum = panelViewportMaximum();
  const width = Math.min(preferredPanelWidth, maximum);
  concept.style.setProperty('--channel-panel-width', `${width}px`);
  concept.classList.toggle('channel-panel-resizing', Boolean(panelDrag));
  const handle = concept.querySelector('.channel-panel-resizer');
  if (handle) {
    handle.setAttribute('aria-valuemax', String(maximum));
    handle.setAttribute('aria-valuenow', String(width));
  }
}

function setPanelWidth(value) {
  preferredPanelWidth = Math.round(Math.min(panelViewportMaximum(), Math.max(panelMinimum, value)));
  applyChannelPanelWidth();
}

// A refused store keeps the width for the page's life.
function storePanelWidth() {
  saveProfileData(panelWidthKey, preferredPanelWidth);
}

let panelDrag = null;

concept.addEventListener('pointerdown', (event) => {
  const handle = event.target.closest('.channel-panel-resizer');
  if (!handle || event.button !== 0) return;
  event.preventDefault();
  handle.setPointerCapture(event.pointerId);
  panelDrag = { x: event.clientX, width: Math.min(preferredPanelWidth, panelViewportMaximum()) };
  concept.classList.add('channel-panel-resizing');
});

// A redraw during the drag replaces the handle and so ends its capture without telling #chat-view; the drag
// then follows the pointer on the document until the button is released.
function endPanelDrag() {
  if (!panelDrag) return;
  panelDrag = null;
  concept.classList.remove('channel-panel-resizing');
  storePanelWidth();
}

document.addEventListener('pointermove', (event) => {
  if (!panelDrag) return;
  if (!(event.buttons & 1)) return endPanelDrag();
  setPanelWidth(panelDrag.width + event.clientX - panelDrag.x);
});

concept.addEventListener('lostpointercapture', (event) => {
  if (event.target.closest('.channel-panel-resizer') && !(event.buttons & 1)) endPanelDrag();
});
document.addEventListener('pointerup', endPanelDrag);
document.addEventListener('pointercancel', endPanelDrag);

const panelKeys = {
  ArrowLeft: (width) => width - 10,
  ArrowRight: (width) => width + 10,
  Home: () => panelMinimum,
  End: () => panelViewportMaximum(),
};

concept.addEventListener('keydown', (event) => {
  const handle = event.target.closest?.('.channel-panel-resizer');
  if (!handle || !panelKeys[event.key]) return;
  event.preventDefault();
  setPanelWidth(panelKeys[event.key](Math.min(preferredPanelWidth, panelViewportMaximum())));
  storePanelWidth();
});

// ---- server rail and menu ----

concept.addEventListener('wheel', (event) => {
  const rail = event.target.closest('.paper-server-rail');
  if (!rail || event.ctrlKey || rail.scrollWidth <= rail.clientWidth) return;
  if (Math.abs(event.deltaX) >= Math.abs(event.deltaY)) return;
  const step = event.deltaMode === 1 ? 16 : event.deltaMode === 2 ? rail.clientWidth : 1;
  rail.scrollLeft += event.deltaY * step;
  event.preventDefault();
}, { passive: false });

document.addEventListener('pointerdown', (event) => {
  if (!conceptState.picker || dialog.open || event.target.closest('.server-anchor')) return;
  conceptState.picker = false;
  render();
});

document.addEventListener('keydown', (event) => {
  if (event.key !== 'Escape' || !conceptState.picker || dialog.open) return;
  conceptState.picker = false;
  render();
  concept.querySelector('.current-server')?.focus();
});

// ---- host hooks and sign-out ----

function publishTrayVoiceState() {
  if (!window.ipc) return;
  window.ipc.postMessage(JSON.stringify({ trayVoice: { micMuted: state.mic, deafened: state.deaf } }));
}

window.marovaleTrayAction = (action) => {
  if (!['mic', 'deaf', 'voicePreferences'].includes(action)) return;
  const button = document.createElement('button');
  button.dataset.action = action;
  handleAction(button);
};

async function logoutLiveAccount(button) {
  if (button) button.disabled = true;
  try {
    const response = await liveRequest('/api/account/logout', { method: 'POST' });
    if (response.ok) return location.replace('/');
  } catch {
    // a network failure or the time-out: the same notice as a refusal
  }
  if (button) button.disabled = false;
  showNotice('Не удалось выйти из аккаунта');
}

// ---- polling schedule ----

const turnsRunning = new Set();

// One request per poller at a time: a turn that finds its previous request still running is skipped.
async function takeTurn(name, poller, ...args) {
  if (turnsRunning.has(name)) return;
  turnsRunning.add(name);
  try {
    await poller(...args);
  } catch {
    // pollers report their own failures
  } finally {
    turnsRunning.delete(name);
  }
}

// The directory holds the rights that sending, voice and screen sharing are gated on, so it is read again
// while the page is visible even when nothing that shows it is on screen.
const rightsRefreshMs = 30000;

function readLiveRights() {
  return takeTurn('directory', pollLiveDirectory);
}

function liveRightsStale() {
  readLiveRights();
}

function directoryWanted() {
  return !liveDirectoryReady || liveMemberListShown() ||
    (serverSettingsActive && dialog.open && (settingsSection === 'roles' || settingsSection === 'members'));
}

function directoryTurn() {
  if (directoryWanted()) readLiveRights();
}

function rightsTurn() {
  if (document.visibilityState === 'visible') readLiveRights();
}

document.addEventListener('visibilitychange', () => {
  if (document.visibilityState !== 'visible') return;
  if (isLiveChat(state.channel)) clearLiveMention(state.channel);
  readLiveRights();
});

// Crossing 790 px changes which layout rules apply, so the markup is drawn again.
matchMedia('(max-width: 790px)').addEventListener('change', () => render());

// The narrow layout makes the channel column an overlay and lays the members panel over the feed, where one left
// open at desktop width would cover half of it.
const narrowLayout = matchMedia('(max-width: 780px)');
narrowLayout.addEventListener('change', () => {
  if (narrowLayout.matches) {
    conceptState.paperMembers = false;
    conceptState.paperVoiceMembers = false;
  }
  render();
});
addEventListener('resize', () => applyChannelPanelWidth());

document.addEventListener('contextmenu', (event) => {
  event.preventDefault();
  keyboardContextMenu = menuKeyDown ? event : null;
  menuKeyDown = false;
}, true);

function bootLiveShell() {
  ownProfile.name = root.dataset.accountName || '';
  document.title = `${isolateName(root.dataset.serverName || 'Marovale')} · Marovale`;
  attachLiveChatListeners();
  publishTrayVoiceState();
  setInterval(() => takeLiveChatTurn(state.channel), 1000);
  setInterval(() => takeTurn('mentions', pollLiveMentions), 2000);
  takeTurn('mentions', pollLiveMentions);
  readLiveRights();
  takeTurn('voice', pollLiveVoice);
  setInterval(() => takeTurn('voice', pollLiveVoice), 2500);
  setInterval(directoryTurn, 5000);
  setInterval(rightsTurn, rightsRefreshMs);
  if (!adminRoom(state.channel)) state.channel = 'general';
  render();
}
