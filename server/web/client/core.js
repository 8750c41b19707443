// core.js: state, render, the dialog framework and registry, actions, markup helpers, notice, storage helpers.
//
// Offered to every file beside the names of the shared list: liveRequest (every fetch of the page: the whole answer
// within its time-out, a 403 makes the shell read the rights again, and a lost request fails with its Russian lead
// before the browser's words), readJson, isolateName (a name inside plain
// text), countNoun (a count and its noun in the Russian form for it: "1 участник", "2 участника", "5 участников"),
// fieldCaret and putCaret (a field's caret over a redraw), personScrolled (a scroll the person made, not the page),
// drawKeeping (markup into a box, keeping the children it draws the same), keepChildren (the same from nodes).
// A text channel's feed (live or local) is the .paper-scroll with data-feed-channel. keptPlace: where a scrolled
// list stood before the redraw under way, for a list drawn in steps to draw down to it; forgetPlace: a list that the
// page itself is about to move gives up the place it held. A field that carries
// data-max-chars is held to that many characters at every input event (a script that writes into it sends one).
// shareStoredData: a store written back whole takes in, through it, what another tab writes under its key.
//
// Calls into other files:
//   shell.js    renderPaper, applyChannelPanelWidth, liveRightsStale, takeTurn, publishTrayVoiceState, logoutLiveAccount,
//               showLocalMenu, keepComposerCaret, putComposerCaret, focusInReach, channelListToggle, inReach, focusLost,
//               landFocus, hideMenu, menuOpener, returnFocusTo
//   admin.js    adminServer, adminRoom, showAdminMenu, closeAdminMenus, submitAdmin, copyRoleAccess, applyRoleAccess
//   chat.js     isLiveChat, updateLiveControls, takeLiveChatTurn, liveFollowDistance, liveFeedKept, followFeed,
//               feedKeepsEnd
//   mentions.js updateLiveMentionBadges, clearLiveMention, submitMentionSettings
//   members.js  liveDirectory, liveDirectoryReady, pollLiveDirectory, liveRosterTab, liveMemberListShown,
//               submitLiveMemberNote, openLiveMemberProfile
//   settings.js serverSettingsActive, settingsSection, renderServerSettings, openServerSettings, submitServerSettings,
//               submitInvite, copyInviteLink
//   profiles.js renderProfileWindow, submitPublicProfile
//   voice.js    moveVoiceMember, openVoiceJoin, hideVoiceJoin, clearVoiceStatus, submitVoiceDialog, voiceTransients
//   devices.js  stopDeviceTest, refreshVoiceDevices, openVoiceCamera, submitVoicePreferences
//   screen.js   openScreenPicker, stopLocalStream, attachStreamPreview
//   messages.js closeEmojiPicker, keepPaperOverlays, sendPaperMessage, submitPaperMessageDialog, submitPaperNotifications
//   forum.js    closeForumTopicMenu, hydrateForumImages, submitForumDialog, sendForumReply

const state = { layout: 4, server: 0, channel: 'general', mic: false, deaf: false };

const conceptState = {
  picker: false,
  paperMembers: false,
  paperVoiceMembers: false,
  paperNav: false,
  paperServers: true,
  paperCollapsed: new Set(),
  room: null,
};

const concept = document.getElementById('chat-view');
const dialog = document.getElementById('settings');
const notice = document.querySelector('.notice');
let dialogContext = { type: '' };

// The dialog registry: type -> {title, pages: [[label, content function, submit label], ...]}.
// Each concern merges its own types in.
const settings = {
  publicId: {
    title: 'Копировать ID',
    pages: [['ID', () => field('Идентификатор',
      `<input name="public-id" readonly value="${escapeHtml(dialogContext.value || '')}">`)]],
  },
};

// ---- markup helpers ----

const escapeMap = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' };

function escapeHtml(text) {
  return String(text ?? '').replace(/[&<>"']/g, (c) => escapeMap[c]);
}

const paths = {
  expand: '<path d="M4 9V4h5M20 9V4h-5M4 15v5h5M20 15v5h-5"/>',
  shrink: '<path d="M9 4v5H4M15 4v5h5M9 20v-5H4M15 20v-5h5"/>',
  lock: '<rect x="5" y="10.5" width="14" height="9.5" rx="2.5"/><path d="M8.5 10.5V8a3.5 3.5 0 0 1 7 0v2.5"/>',
  list: '<path d="M9 6.5h11M9 12h11M9 17.5h11M4.5 6.5h.01M4.5 12h.01M4.5 17.5h.01"/>',
  trash: '<path d="M4.5 7h15M10 4h4M6.5 7l1 12.5h9l1-12.5M10 11v5M14 11v5"/>',
  forum: '<path d="M4 5.5h11.5v8H9l-3.5 3v-3H4z"/><path d="M15.5 9H20v8h-1.5v3l-3.5-3H10v-3.5"/>',
  logo: '<path d="M6 18V6l6 6.5L18 6v12"/>',
  hash: '<path d="M9.5 4 8 20M16 4l-1.5 16M4.5 9h15M4 15h15"/>',
  speaker: '<path d="M4.5 9.5h3l4.5-4v13l-4.5-4h-3z"/><path d="M15.5 9a4 4 0 0 1 0 6M18 6.5a7.5 7.5 0 0 1 0 11"/>',
  plus: '<path d="M12 5v14M5 12h14"/>',
  down: '<path d="m6.5 9.5 5.5 5.5 5.5-5.5"/>',
  right: '<path d="m9.5 6.5 5.5 5.5-5.5 5.5"/>',
  gear: '<circle cx="12" cy="12" r="3"/><path d="M12 3.5v2.2M12 18.3v2.2M3.5 12h2.2M18.3 12h2.2M6 6l1.6 1.6M16.4 16.4 18 18M6 18l1.6-1.6M16.4 7.6 18 6"/>',
  screen: '<rect x="3.5" y="5" width="17" height="11.5" rx="2"/><path d="M9 20h6M12 16.5V20"/>',
  camera: '<rect x="3.5" y="7" width="12" height="10" rx="2.5"/><path d="m15.5 11 5-3v8l-5-3"/>',
  hangup: '<path d="M4 14.5c4.5-4 11.5-4 16 0l-2 2.5-3-1.5v-2a9 9 0 0 0-6 0v2L6 17z"/>',
  mic: '<rect x="9" y="3.5" width="6" height="11" rx="3"/><path d="M5.5 11.5a6.5 6.5 0 0 0 13 0M12 18v2.5"/>',
  headset: '<path d="M4.5 15v-3a7.5 7.5 0 0 1 15 0v3"/><rect x="4" y="14" width="4" height="6" rx="1.5"/><rect x="16" y="14" width="4" height="6" rx="1.5"/>',
  edit: '<path d="m5 16.5-1 3.5 3.5-1L18 8.5 15.5 6zM13.5 8l2.5 2.5"/>',
  copyAccess: '<rect x="8.5" y="8.5" width="11" height="11" rx="2.5"/><path d="M15.5 8.5V6a2 2 0 0 0-2-2H6a2 2 0 0 0-2 2v7.5a2 2 0 0 0 2 2h2.5"/>',
  userPlus: '<circle cx="10" cy="8.5" r="3.5"/><path d="M3.5 19.5a6.5 6.5 0 0 1 13 0M18.5 8v6M15.5 11h6"/>',
  defaultAvatar: '<circle cx="12" cy="9" r="3.5"/><path d="M5.5 19a6.5 6.5 0 0 1 13 0"/>',
  users: '<circle cx="9" cy="9" r="3.2"/><path d="M3.5 19a5.5 5.5 0 0 1 11 0M15 5.8a3.2 3.2 0 0 1 0 6.4M17 13.7a5.5 5.5 0 0 1 3.5 5.3"/>',
  bell: '<path d="M6.5 16.5V11a5.5 5.5 0 0 1 11 0v5.5l1.5 1.5H5zM10 20.5h4"/>',
  bellOff: '<path d="M6.5 16.5V11a5.5 5.5 0 0 1 9-4.2M17.5 10.5v6l1.5 1.5H7M10 20.5h4M4 4l16 16"/>',
  pin: '<path d="m14.5 4 5.5 5.5-3 1-3.5 3.5.5 4-1.5 1.5-9-9L5 9l4 .5L12.5 6z"/><path d="m8 16-4 4"/>',
  send: '<path d="M4.5 12 20 4.5 16 20l-3.5-6.5zM12.5 13.5 20 4.5"/>',
  messageMore: '<path d="M4.5 5.5h15v10.5H10l-4 3.5v-3.5H4.5z"/><path d="M8.5 11h.01M12 11h.01M15.5 11h.01"/>',
  reply: '<path d="M10 7 5 12l5 5"/><path d="M5.5 12H14a5 5 0 0 1 5 5v1.5"/>',
  smile: '<circle cx="12" cy="12" r="8"/><path d="M8.5 14a4.5 4.5 0 0 0 7 0M9 9.5h.01M15 9.5h.01"/>',
  star: '<path d="m12 4 2.4 5 5.4.7-4 3.8 1 5.4L12 16.3 7.2 19l1-5.4-4-3.8 5.4-.7z"/>',
  bolt: '<path d="M13 3.5 5.5 13.5H12l-1 7 7.5-10H12z"/>',
  flame: '<path d="M12 20.5a6 6 0 0 0 6-6c0-4-3-5.5-4-10-2 2-3 3.5-3 6-1-.5-2-1.5-2-3-2 2-3 4-3 7a6 6 0 0 0 6 6z"/>',
  moon: '<path d="M19 14.5A7.5 7.5 0 0 1 9.5 5a7.5 7.5 0 1 0 9.5 9.5z"/>',
  shield: '<path d="M12 3.5 19 6v5.5c0 4.5-3 7.5-7 9-4-1.5-7-4.5-7-9V6z"/>',
  close: '<path d="m6.5 6.5 11 11M17.5 6.5l-11 11"/>',
  menu: '<path d="M4.5 7h15M4.5 12h15M4.5 17h15"/>',
  layout: '<rect x="4" y="4.5" width="16" height="15" rx="2.5"/><path d="M9.5 4.5v15"/>',
  chat: '<path d="M5 5.5h14v10H11l-4.5 3.5v-3.5H5z"/>',
  rooms: '<rect x="4" y="4" width="7" height="7" rx="2"/><rect x="13" y="4" width="7" height="7" rx="2"/><rect x="4" y="13" width="7" height="7" rx="2"/><rect x="13" y="13" width="7" height="7" rx="2"/>',
  folder: '<path d="M3.5 7.5a2 2 0 0 1 2-2h4l2 2.5h7a2 2 0 0 1 2 2V17a2 2 0 0 1-2 2h-13a2 2 0 0 1-2-2z"/>',
};

function icon(name) {
  return `<svg class="icon" viewBox="0 0 24 24" aria-hidden="true">${paths[name] || ''}</svg>`;
}

function iconButton(name, label, action, extra = '', className = '') {
  return `<button type="button" class="icon-btn${className ? ' ' + className : ''}" title="${label}" aria-label="${label}" data-action="${action}" ${extra}>${icon(name)}</button>`;
}

function actionButton(name, label, action, extra = '') {
  return `<button type="button" title="${label}" aria-label="${label}" data-action="${action}" ${extra}>${icon(name)}</button>`;
}

const avatarImage = /^data:image\/(png|jpeg|webp);base64,[a-z0-9+/=]+$/i;

function avatar(online, image) {
  const inner = avatarImage.test(String(image || ''))
    ? `<img class="profile-avatar-image" alt="" src="${escapeHtml(image)}">`
    : icon('defaultAvatar');
  return `<span class="avatar${online ? ' online' : ''}" aria-hidden="true">${inner}</span>`;
}

function field(label, content) {
  return `<label class="field"><span>${label}</span>${content}</label>`;
}

function input(label, attributes = '') {
  return field(label, `<input ${attributes}>`);
}

function select(label, options, attributes = '') {
  return field(label, `<select ${attributes}>${options.map((text) => `<option>${text}</option>`).join('')}</select>`);
}

function check(label, checked, attributes = '') {
  return `<label class="field check"><input type="checkbox" ${attributes}${checked ? ' checked' : ''}><span>${label}</span></label>`;
}

// A name inside a plain text (a notice, a title): the Unicode isolates keep its direction to itself.
function isolateName(text) {
  return `\u2068${text}\u2069`;
}

const russianPlural = new Intl.PluralRules('ru');

// The noun's forms for one, few and many, as in участник, участника, участников.
function countNoun(count, [one, few, many]) {
  const form = { one, few }[russianPlural.select(count)] ?? many;
  return `${count} ${form}`;
}

function note(text) {
  return `<p class="note">${text}</p>`;
}

function selected(value) {
  return `aria-pressed="${value ? 'true' : 'false'}"`;
}

function channelIcon(channel) {
  return channel[2] ? 'speaker' : channel[3] ? 'forum' : 'hash';
}

// ---- character limits ----

// A field's limit (data-max-chars) counts characters, code points as the server counts a message: maxlength counts
// UTF-16 units and would let only half as many emoji in. What goes over it is cut from the text just put in before
// the caret, as maxlength does with a paste. True when something was cut.
function cutToCharLimit(box) {
  const limit = Number(box.dataset?.maxChars);
  if (!limit || box.value.length <= limit) return false;
  const caret = box.selectionEnd ?? box.value.length;
  const head = Array.from(box.value.slice(0, caret));
  const tail = Array.from(box.value.slice(caret));
  const excess = head.length + tail.length - limit;
  if (excess <= 0) return false;
  const fromHead = Math.min(excess, head.length);
  const kept = head.slice(0, head.length - fromHead).join('');
  box.value = kept + tail.slice(0, tail.length - (excess - fromHead)).join('');
  box.setSelectionRange(kept.length, kept.length);
  return true;
}

// Runs before every other input listener, so drafts only ever hold what fits. A composition is left alone until it
// ends; what it put over the limit is cut then and announced as an input of its own.
function keepCharLimit(event) {
  if (event.type === 'input' && event.isComposing) return;
  if (cutToCharLimit(event.target) && event.type === 'compositionend') {
    event.target.dispatchEvent(new Event('input', { bubbles: true }));
  }
}

// ---- notice and storage ----

let noticeTimer = 0;

// A modal dialog makes everything outside it inert and covers it, so while one is open the notice lives inside the
// one opened last, and goes back to the body when the last one closes.
const openModals = [];

function placeNotice() {
  for (const box of [...openModals]) if (!box.matches(':modal')) openModals.splice(openModals.indexOf(box), 1);
  for (const box of document.querySelectorAll('dialog:modal')) if (!openModals.includes(box)) openModals.push(box);
  const host = openModals.at(-1) ?? document.body;
  if (notice.parentElement !== host) host.append(notice);
}

function showNotice(message) {
  placeNotice();
  notice.textContent = message;
  notice.hidden = false;
  clearTimeout(noticeTimer);
  noticeTimer = setTimeout(() => (notice.hidden = true), 2600);
}

// Stores held in memory and written back whole, by key: {takeIn, text}. Every tab of this origin shares the
// storage, so a store written here from an old copy would put out what another tab saved meanwhile. Each such store
// takes the other tab's value in as it arrives, and this page's next change goes on top of it. `text` is the
// stored text this page last read or wrote: a value it already holds needs no taking in.
const sharedStores = new Map();

function loadProfileData(key, fallback) {
  try {
    const text = localStorage.getItem(key);
    if (text === null) return fallback;
    const value = JSON.parse(text);
    return value === null ? fallback : value;
  } catch {
    return fallback;
  }
}

function saveProfileData(key, value) {
  try {
    const text = JSON.stringify(value);
    localStorage.setItem(key, text);
    const shared = sharedStores.get(key);
    if (shared) shared.text = text;
    return true;
  } catch {
    return false;
  }
}

// `takeIn` reads the store again (with loadProfileData) and returns true when the page must be drawn anew.
function shareStoredData(key, takeIn) {
  let text = null;
  try {
    text = localStorage.getItem(key);
  } catch {
    // storage that cannot be read counts as empty, here as at load
  }
  sharedStores.set(key, { takeIn, text });
}

function takeInStoredData(event) {
  if (event.storageArea !== localStorage) return;
  let redraw = false;
  for (const [key, shared] of sharedStores) {
    if (event.key !== null && event.key !== key) continue;
    // The value in storage now, not the event's: a later write of this page may already have replaced it.
    let text = null;
    try {
      text = localStorage.getItem(key);
    } catch {
      continue;
    }
    if (text === shared.text) continue;
    shared.text = text;
    if (shared.takeIn()) redraw = true;
  }
  // A redraw keeps the drafts, the focus and the caret, and leaves an open dialog as it is.
  if (redraw) renderUnderTransients();
}

// Set while a redraw that someone else caused keeps the picker and the menus that the person has open.
let transientsKept = false;

// Another tab's write draws this page anew under what the person has open in it: the emoji picker and the message
// menu stay, hung from the same controls drawn again. A member or channel menu, whose items the write may have
// changed, closes, and the focus it held goes back to the control it was opened from.
function renderUnderTransients() {
  const follow = keepPaperOverlays();
  const back = voiceTransients().map(([menu, anchor]) => (menu?.contains(document.activeElement) ? focusSelector(anchor) : null))
    .find(Boolean) ?? null;
  transientsKept = true;
  try {
    render();
  } finally {
    transientsKept = false;
  }
  follow();
  restoreFocus(back);
}

async function copyPublicId(text) {
  try {
    await navigator.clipboard.writeText(text);
    showNotice('ID скопирован');
  } catch {
    openDialog('publicId', { value: text });
    const box = dialog.querySelector('[name="public-id"]');
    if (box) {
      box.focus();
      box.select();
    }
  }
}

// ---- requests ----

// Every request of the main page goes through here: one time-out, one way of naming a lost request, and a 403
// tells the shell that the rights it holds may be stale. The time-out covers the whole answer, body included, and
// ends with it: a timer still running would abort a request that had long succeeded whenever its caller leaves the
// body unread.
async function liveRequest(path, init = {}, timeout = 5000) {
  const control = new AbortController();
  const timer = setTimeout(() => control.abort(new DOMException('signal timed out', 'TimeoutError')), timeout);
  let response;
  try {
    const answer = await fetch(path, { credentials: 'same-origin', ...init, signal: control.signal });
    const body = await answer.arrayBuffer();
    response = new Response(body.byteLength ? body : null, { status: answer.status, statusText: answer.statusText, headers: answer.headers });
  } catch (error) {
    throw liveRequestFailure(error);
  } finally {
    clearTimeout(timer);
  }
  if (response.status === 403) liveRightsStale();
  return response;
}

// The browser names a lost request in its own English words; they stay, after a line the page's reader can read.
// The failure keeps its kind, so a caller can still tell a time-out from a lost connection.
function liveRequestFailure(error) {
  const lead = error?.name === 'TimeoutError' ? 'Сервер не ответил вовремя' : 'Нет связи с сервером';
  const failure = new Error(error?.message ? `${lead}: ${error.message}` : `${lead}.`);
  failure.name = error?.name || 'Error';
  return failure;
}

async function readJson(response) {
  try {
    return await response.json();
  } catch {
    return null;
  }
}

// ---- render ----

function render() {
  if (!adminRoom(state.channel)) state.channel = adminServer().rooms[0]?.id || '';
  renderConcept();
}

const transientMenus = ['#live-member-context', '#voice-member-tip', '#paper-message-menu', '#paper-member-menu'];

function closeTransients() {
  closeForumTopicMenu();
  if (!transientsKept) closeEmojiPicker();
  closeAdminMenus();
  for (const selector of transientMenus) {
    const menu = document.querySelector(selector);
    if (menu && !(transientsKept && selector === '#paper-message-menu')) hideMenu(menu);
  }
  hideVoiceJoin();
}

// A selector that finds the same control again in the redrawn markup.
function focusSelector(element) {
  if (!element || !concept.contains(element) || element === concept) return null;
  if (element.id) return `#${CSS.escape(element.id)}`;
  const value = element.dataset.value === undefined ? '' : `[data-value="${CSS.escape(element.dataset.value)}"]`;
  if (element.dataset.concept) return `[data-concept="${CSS.escape(element.dataset.concept)}"]${value}`;
  if (element.dataset.action) return `[data-action="${CSS.escape(element.dataset.action)}"]${value}`;
  if (element.classList.contains('channel-panel-resizer')) return '.channel-panel-resizer';
  // One person stands in several places at once (the channel list, the stage, the room tab, the members list, the
  // dock): the kind of entry and its room tell them apart.
  const person = element.dataset.person !== undefined ? 'person' : element.dataset.liveMember !== undefined ? 'liveMember' : '';
  if (person) {
    const attribute = person === 'person' ? 'data-person' : 'data-live-member';
    const room = element.dataset.voiceMember === undefined ? '' : `[data-voice-member="${CSS.escape(element.dataset.voiceMember)}"]`;
    const kind = element.classList.length ? `.${CSS.escape(element.classList[0])}` : '';
    return `${element.localName}${kind}[${attribute}="${CSS.escape(element.dataset[person])}"]${room}`;
  }
  if (element.name) return `${element.localName}[name="${CSS.escape(element.name)}"]`;
  // A field without a name is the only one of its kind: the search of a list, say.
  if (element.matches('input, select, textarea')) {
    const mark = [...element.attributes].find((attribute) => attribute.name.startsWith('data-'));
    if (mark) return `${element.localName}[${mark.name}]`;
    if (element.classList.length) return `${element.localName}.${CSS.escape(element.classList[0])}`;
  }
  return null;
}

// Where the person is typing in a field: the caret, the selection and how far the text is scrolled. The text
// itself is not kept here; its owner draws it again (a draft, a query).
function fieldCaret(element) {
  if (!(element instanceof HTMLInputElement || element instanceof HTMLTextAreaElement)) return null;
  if (typeof element.selectionStart !== 'number') return null;
  return {
    start: element.selectionStart,
    end: element.selectionEnd,
    direction: element.selectionDirection,
    left: element.scrollLeft,
    top: element.scrollTop,
  };
}

function putCaret(element, caret) {
  if (!caret || typeof element.selectionStart !== 'number') return;
  const length = element.value.length;
  element.setSelectionRange(Math.min(caret.start, length), Math.min(caret.end, length), caret.direction);
  element.scrollLeft = caret.left;
  element.scrollTop = caret.top;
}

// The same control may stand in the closed channel column too, where it cannot take the focus. A field gets its
// caret back with the focus, so what is typed next lands where the person left off.
function restoreFocus(selector, caret = null) {
  if (!selector) return false;
  const target = [...concept.querySelectorAll(selector)].find((element) => inReach(element));
  if (!target) return false;
  target.focus({ preventScroll: true });
  putCaret(target, caret);
  return document.activeElement === target;
}

// Draws markup into a box, keeping every child that it draws the same as before: what hangs from a kept child (a
// menu, the focus, a drag) stays with it. A kept child is never moved, since moving one would take its focus.
function drawKeeping(box, markup) {
  const template = document.createElement('template');
  template.innerHTML = markup;
  keepChildren(box, template.content);
}

// Gives box the children of fresh, keeping those of its own that are the same. With `alike`, a child in its place
// that differs only inside is kept too and drawn into the same way, unless a later new child is that child as it was.
function keepChildren(box, fresh, alike = null) {
  const nodes = [...fresh.childNodes];
  let cursor = box.firstChild;
  for (const [at, node] of nodes.entries()) {
    let same = cursor;
    while (same && !same.isEqualNode(node)) same = same.nextSibling;
    if (same) {
      removeUpTo(cursor, same);
      cursor = same.nextSibling;
    } else if (alike && cursor && alike(cursor, node) && !nodes.slice(at + 1).some((later) => later.isEqualNode(cursor))) {
      keepChildren(cursor, node, alike);
      cursor = cursor.nextSibling;
    } else {
      box.insertBefore(node, cursor);
    }
  }
  removeUpTo(cursor, null);
}

// A child alike inside: the same element with the same attributes, but for those the page marks on it by itself.
function sameShell(element, fresh, ownMarks = null) {
  if (element.nodeType !== Node.ELEMENT_NODE || fresh.nodeType !== Node.ELEMENT_NODE || element.localName !== fresh.localName) return false;
  const own = [...element.attributes].filter(({ name }) => !ownMarks?.has(name));
  return own.length === fresh.attributes.length && own.every(({ name, value }) => fresh.getAttribute(name) === value);
}

// Only what differs is written: an attribute set again to its own value would still have the page restyled.
function takeAttributes(box, from) {
  for (const { name } of [...box.attributes]) if (!from.hasAttribute(name)) box.removeAttribute(name);
  for (const { name, value } of from.attributes) if (box.getAttribute(name) !== value) box.setAttribute(name, value);
}

// Removes a node and its next siblings up to `end` (kept), or to the last.
function removeUpTo(node, end) {
  while (node && node !== end) {
    const next = node.nextSibling;
    node.remove();
    node = next;
  }
}

// Scroll positions that must survive a redraw, recorded as they change so that a redraw never has to read the
// old layout.
const keptScroll = { rail: null };

// A scrolled list keeps its place over a redraw by what stands at its top edge, not by pixels: what lies above it
// comes back at other heights (blocks and messages laid out only in view, rows drawn a screen at a time). Each box
// names its items by the first of its attributes that an item carries. A box at its end stays at its end: for a
// feed that is the follow distance, for a list its last pixel.
const placeBoxes = [
  { box: '.paper-folders', items: 'li[data-channel-before], .nav-heading', names: ['data-channel-before', 'data-channel-drop'] },
  {
    box: '.paper-scroll',
    items: 'article[data-message-id], .forum-post-card[data-post], article[data-forum-topic], article[data-forum-reply]',
    names: ['data-message-id', 'data-post', 'data-forum-topic', 'data-forum-reply'],
    // One box shows every channel: what it held for another channel is no place in this one.
    scoped: true,
  },
  { box: '[data-live-roster-results]', items: '[data-live-member]', names: ['data-live-member'] },
];
// By box selector: {scope, name, value (the item at the top edge, or null), offset (its top below the edge), item
// (that element, held weakly), top (the pixels, for a place whose item is gone), end, focusAway (the focused element,
// when the person had scrolled it out of view)}.
const keptPlaces = new Map();
// The places of the redraw under way, for the lists drawn in steps (keptPlace).
let drawingPlaces = null;

function placeEdge(box) {
  return box.getBoundingClientRect().top + box.clientTop;
}

function placeName(kind, element) {
  const name = kind.names.find((attribute) => element.hasAttribute(attribute));
  return name ? [name, element.getAttribute(name)] : null;
}

function placeAtEnd(box) {
  const rest = box.scrollHeight - box.scrollTop - box.clientHeight;
  return box.hasAttribute('data-feed-channel') ? rest < liveFollowDistance : box.scrollTop > 0 && rest < 1;
}

function shownInBox(element, box) {
  const own = element.getBoundingClientRect();
  const area = box.getBoundingClientRect();
  return own.bottom > area.top && own.top < area.bottom;
}

// The first item found a little way down from the box's top edge: the edge may fall between two items. Found by the
// items' positions, level by level down from the box: the children of a level stand in the order they are laid out
// down the box, so a halving search finds the first one that reaches below the edge. That reads a few boxes however
// long the list is, sees through a menu or dialog over the list, and measures content not laid out yet (a hit test
// finds only the placeholder of a block that a frame has not yet found in view).
function placeItemAt(box, kind) {
  const area = box.getBoundingClientRect();
  const edge = placeEdge(box) + 1;
  return itemFrom(box, kind, edge, Math.min(area.bottom, edge + 120), area);
}

function itemFrom(parent, kind, edge, limit, area) {
  const children = parent.children;
  let low = 0;
  let high = children.length;
  while (low < high) {
    const middle = (low + high) >> 1;
    const shown = shownFrom(children, middle, high);
    if (shown < high && children[shown].getBoundingClientRect().bottom <= edge) low = shown + 1;
    else high = middle;
  }
  for (let i = low; i < children.length; i++) {
    const child = children[i];
    const own = child.getBoundingClientRect();
    if (!own.width && !own.height) continue;
    if (own.top >= limit) return null;
    if (own.bottom <= edge) continue;
    if (child.matches(kind.items)) return besideInRow(child, own, area);
    const inner = itemFrom(child, kind, edge, limit, area);
    if (inner) return inner;
  }
  return null;
}

// The first child from `from` that has a box (a hidden one has none), or `to`.
function shownFrom(children, from, to) {
  for (let i = from; i < to; i++) {
    const own = children[i].getBoundingClientRect();
    if (own.width || own.height) return i;
  }
  return to;
}

// Cards side by side in a grid: the one across the middle of the box, else across its first quarter.
function besideInRow(item, own, area) {
  const row = [item];
  for (let next = item.nextElementSibling; next && next.getBoundingClientRect().top < own.bottom - 1; next = next.nextElementSibling) row.push(next);
  if (row.length === 1) return item;
  for (const x of [area.left + area.width / 2, area.left + area.width / 4]) {
    const card = row.find((element) => {
      const box = element.getBoundingClientRect();
      return box.left <= x && x < box.right;
    });
    if (card) return card;
  }
  return item;
}

function notePlace(box, kind) {
  const edge = placeEdge(box);
  // A box out of sight (the closed channel column of the narrow layout) cannot be read; its last place stands.
  if (edge < 0 || edge >= innerHeight || box.closest('[inert]')) return;
  const scope = kind.scoped ? state.channel : '';
  let item = placeItemAt(box, kind);
  let [name, value] = (item && placeName(kind, item)) || [null, null];
  // An edge that shows no item (a gap the browser's own scroll uncovered, say) names nothing: the list's item of the
  // last note stands, measured where it is now.
  const last = keptPlaces.get(kind.box);
  if (value === null && last?.value != null && last.scope === scope) {
    ({ name, value } = last);
    item = last.item?.deref();
    if (!item || !box.contains(item)) item = placeItem(box, kind, last);
  }
  const active = document.activeElement;
  keptPlaces.set(kind.box, {
    scope,
    name,
    value,
    offset: item ? item.getBoundingClientRect().top - edge : value === null ? 0 : last.offset,
    // Held weakly, as the focused element below: the note must not keep a list that a redraw has replaced.
    item: item ? new WeakRef(item) : null,
    top: box.scrollTop,
    end: placeAtEnd(box),
    focusAway: active !== box && box.contains(active) && !shownInBox(active, box) ? new WeakRef(active) : null,
  });
}

// The boxes scrolled since their last note. A scroll event comes many times a frame; the place is noted once a frame,
// and at once before a redraw.
const placeScrolled = new Set();
let placeFrame = 0;

function rememberScroll(event) {
  const box = event.target;
  if (!(box instanceof Element)) return;
  if (box.classList.contains('paper-server-rail')) keptScroll.rail = box.scrollLeft;
  if (placeResizing || !placeBoxes.some((entry) => box.matches(entry.box))) return;
  placeScrolled.add(box);
  placeFrame ||= requestAnimationFrame(notePlaces);
}

function notePlaces() {
  cancelAnimationFrame(placeFrame);
  placeFrame = 0;
  for (const box of placeScrolled) {
    const kind = placeBoxes.find((entry) => box.matches(entry.box));
    if (box.isConnected && !placeResizing) notePlace(box, kind);
  }
  placeScrolled.clear();
}

// A resize lays the lists out anew, and their scroll events come before the redraw that a width crossing makes: the
// place the person saw is the one before the resize. Resize, scroll and media events all come before the frame's
// callbacks.
let placeResizing = false;
addEventListener('resize', () => {
  placeResizing = true;
  requestAnimationFrame(() => (placeResizing = false));
});

// The place a list had before the redraw under way: a list drawn in steps draws at least down to its item.
function keptPlace(selector) {
  return drawingPlaces?.get(selector) ?? null;
}

function forgetPlace(selector) {
  keptPlaces.delete(selector);
}

function placeItem(box, kind, place) {
  if (place.value === null) return null;
  return [...box.querySelectorAll(`[${place.name}="${CSS.escape(place.value)}"]`)].find((element) =>
    element.matches(kind.items) && placeName(kind, element)?.[0] === place.name) ?? null;
}

// Before a redraw: the places that still hold for what it draws.
function takePlaces() {
  notePlaces();
  const places = new Map();
  for (const kind of placeBoxes) {
    const place = keptPlaces.get(kind.box);
    if (place && (!kind.scoped || place.scope === state.channel)) places.set(kind.box, place);
    else keptPlaces.delete(kind.box);
  }
  return places;
}

// After it: each box with its item where it stood. A feed without a place opens at its newest message.
function putPlaces(places) {
  const placed = [];
  for (const kind of placeBoxes) {
    const box = concept.querySelector(kind.box);
    const place = places.get(kind.box);
    if (!box) {
      keptPlaces.delete(kind.box);
      continue;
    }
    // A feed at its end follows it on, however its blocks come to be laid out.
    const feed = box.hasAttribute('data-feed-channel');
    if (feed && (!place || place.end || feedKeepsEnd(box))) {
      followFeed(box, true);
      continue;
    }
    if (feed) followFeed(box, false);
    if (!place) continue;
    const item = place.end ? null : placeItem(box, kind, place);
    // A list whose item is gone (or that has none) keeps its pixels; another view in the same box (a topic opened
    // from the list) starts at its top. A box kept over the redraw stands at its pixels already, and a write would
    // end a scroll under way in it.
    if (!item && !place.end) {
      if ((place.value === null || box.querySelector(`[${place.name}]`)) && box.scrollTop !== place.top) box.scrollTop = place.top;
      continue;
    }
    const entry = { box, place, item, held: item ? layOutNow(item, box) : [] };
    putPlace(entry);
    placed.push(entry);
  }
  if (placed.length) holdPlaces(placed);
}

// Moves the box so that its item stands where it stood (or the box to its end); true when it had moved away.
function putPlace({ box, place, item }) {
  if (place.end) {
    const away = box.scrollHeight - box.scrollTop - box.clientHeight >= 1;
    if (away) box.scrollTop = box.scrollHeight;
    return away;
  }
  const off = item.getBoundingClientRect().top - placeEdge(box) - place.offset;
  if (Math.abs(off) < 0.5) return false;
  box.scrollTop += off;
  return true;
}

// Content laid out only in view (content-visibility) stands at its placeholder height until a frame has found it in
// view, and the browser's scroll anchoring cannot hold an item inside it: the item's blocks are laid out at once, so
// it is measured where it will stand and holds the view while what lies above comes in at its real height.
function layOutNow(item, box) {
  const held = [];
  for (let element = item; element !== box; element = element.parentElement) {
    if (getComputedStyle(element).contentVisibility !== 'auto') continue;
    element.style.contentVisibility = 'visible';
    held.push(element);
  }
  return held;
}

// Where a placed box and its item stand: the box's pixels, and the item's own place in what the box scrolls over (for a
// box at its end, that end).
function placeStand({ box, item }) {
  return { top: box.scrollTop, at: item ? item.getBoundingClientRect().top + box.scrollTop : box.scrollHeight };
}

// The box moved over content that stayed: a scroll that began before the redraw goes on in the box it kept (a key's
// glide, a fling, a dragged scrollbar), and holding the place would end it. Layout moves the content instead, and
// the browser's anchoring moves the box as far as the content.
function scrolledSince(entry) {
  const now = placeStand(entry);
  const moved = now.top - entry.stand.top;
  return Math.abs(moved) >= 1 && Math.abs(moved - (now.at - entry.stand.at)) >= 1;
}

// Leaves no empty style behind: the element is again the one its markup draws, and a redraw keeps it.
function letLayOutInView(element) {
  element.style.removeProperty('content-visibility');
  if (!element.style.length) element.removeAttribute('style');
}

// What lies above comes in over the next frames, and the browser's anchoring moves the view by whole pixels each
// time: the item is put back until it stands still, unless the person moves the list meanwhile. In view by then, its
// blocks keep being laid out and keep their size without help.
let placeInputs = 0;
for (const type of ['wheel', 'touchmove', 'keydown', 'pointerdown']) {
  addEventListener(type, () => (placeInputs += 1), { capture: true, passive: true });
}

// A box is held by the last redraw that placed it: a box that redraws keep (the live feed's) is not pulled back to an
// older place. The page scrolling a box on purpose after a redraw (to the end after a send, to a message it jumps to)
// takes it from the hold: the place kept from before the redraw must not undo that.
let placeHolds = 0;
const placeHolder = new WeakMap();

function takePlaceOver(box) {
  placeHolder.delete(box);
}

function holdPlaces(placed) {
  const hold = ++placeHolds;
  for (const { box } of placed) placeHolder.set(box, hold);
  const inputs = placeInputs;
  // Where the page leaves each box once the redraw is done (a focused row brought into view moves it too).
  queueMicrotask(() => {
    for (const entry of placed) entry.stand = placeStand(entry);
  });
  let frames = 0;
  let still = 0;
  let shape = '';
  const frame = () => {
    for (const entry of placed) entry.free ||= scrolledSince(entry);
    const live = placed.filter(({ box, item, free }) => !free && box.isConnected && (!item || item.isConnected) && placeHolder.get(box) === hold);
    const moved = inputs === placeInputs && live.map(putPlace).some(Boolean);
    for (const entry of live) entry.stand = placeStand(entry);
    // The layout has settled once no box has changed its height or position for a few frames.
    const now = live.map(({ box }) => `${box.scrollTop}:${box.scrollHeight}`).join(' ');
    still = moved || now !== shape ? 0 : still + 1;
    shape = now;
    frames += 1;
    if (live.length && inputs === placeInputs && still < 3 && frames < 60) {
      requestAnimationFrame(frame);
      return;
    }
    for (const { held } of placed) for (const element of held) letLayOutInView(element);
  };
  requestAnimationFrame(frame);
}

// A focused row stays in view, unless the person had scrolled it away before the redraw.
function keepFocusInView(places, focused) {
  const active = document.activeElement;
  for (const kind of placeBoxes) {
    const box = concept.querySelector(kind.box);
    if (!box || active === box || !box.contains(active) || places.get(kind.box)?.focusAway?.deref() === focused) continue;
    const own = active.getBoundingClientRect();
    const area = box.getBoundingClientRect();
    const top = area.top + box.clientTop;
    const bottom = top + box.clientHeight;
    const before = box.scrollTop;
    if (own.top < top) box.scrollTop -= top - own.top;
    else if (own.bottom > bottom) box.scrollTop += Math.min(own.bottom - bottom, own.top - top);
    // The place held over the next frames moves with the box, or the hold would take the row out of view again.
    const place = places.get(kind.box);
    if (place && !place.end) place.offset -= box.scrollTop - before;
  }
}

// The picker and the menus hang from content that a scroll moves, so the person's scroll closes them. The page
// scrolls too (a field bringing its caret into view, the feed following new messages, a redraw putting a place
// back) and moves nothing they hang from. A scroll is the person's while a pointer is pressed (a scrollbar dragged)
// and for a while after a wheel turn, a touch move (a fling runs on after it) or a key that scrolls, and only in the
// box that pointer, wheel, touch or key was in: a wheel over the emoji picker moves no feed.
const personScroll = { held: null, marks: [] };
const scrollKeys = new Set(['ArrowUp', 'ArrowDown', 'ArrowLeft', 'ArrowRight', 'PageUp', 'PageDown', 'Home', 'End', ' ']);

function notePersonScroll(event, lasting) {
  const now = performance.now();
  personScroll.marks = personScroll.marks.filter((mark) => mark.until > now && mark.origin !== event.target);
  personScroll.marks.push({ origin: event.target, until: now + lasting });
}

// Keys inside a field move its caret or change its value, and the space bar presses a button.
function scrollingKey(event) {
  if (!scrollKeys.has(event.key)) return false;
  const target = event.target instanceof Element ? event.target : null;
  if (target?.closest('input, textarea, select, [contenteditable]')) return false;
  return event.key !== ' ' || !target?.closest('button, summary, a[href]');
}

// A key pressed with nothing focused scrolls whatever box the browser picks.
function scrollMovedBy(box, origin) {
  if (!(origin instanceof Node)) return false;
  return origin === document.body || origin === document.documentElement || box === origin || box.contains?.(origin);
}

function personScrolled(event) {
  const box = event.target;
  if (box instanceof HTMLInputElement || box instanceof HTMLTextAreaElement) return false;
  if (personScroll.held && scrollMovedBy(box, personScroll.held)) return true;
  const now = performance.now();
  return personScroll.marks.some((mark) => mark.until > now && scrollMovedBy(box, mark.origin));
}

addEventListener('wheel', (event) => notePersonScroll(event, 1000), { capture: true, passive: true });
addEventListener('touchmove', (event) => notePersonScroll(event, 2500), { capture: true, passive: true });
addEventListener('keydown', (event) => {
  if (scrollingKey(event)) notePersonScroll(event, 1000);
}, true);
addEventListener('pointerdown', (event) => (personScroll.held = event.target), true);
for (const type of ['pointerup', 'pointercancel']) addEventListener(type, () => (personScroll.held = null), true);

// Keys scroll the focused element's box or, with nothing focused, the box of the node last pressed. A redraw takes
// that node away and the keys would scroll nothing: the new box of its kind takes the focus, and with it the keys.
let placePressed = null;
addEventListener('pointerdown', (event) => (placePressed = event.target), true);

function keysBox(focused) {
  const nothing = !focused || focused === document.body;
  const origin = nothing ? placePressed : focused;
  if (!(origin instanceof Element) || !concept.contains(origin)) return null;
  if (!nothing && !placeBoxes.some((kind) => origin.matches(kind.box))) return null;
  return placeBoxes.find((kind) => origin.closest(kind.box))?.box ?? null;
}

function giveKeys(selector) {
  const box = selector && concept.querySelector(selector);
  if (!box || !inReach(box)) return false;
  if (!box.hasAttribute('tabindex')) box.tabIndex = -1;
  box.focus({ preventScroll: true });
  return document.activeElement === box;
}

// A full redraw keeps every scrolled box that goes on showing the list it showed, and the boxes it stands in: a scroll
// under way (a key's glide, a swipe, a dragged scrollbar) belongs to that element, and a box drawn anew would cut it.
// The box takes the new markup's attributes and children, keeping those drawn the same: what is laid out only in
// view keeps the height it was measured at, so its items stand where they stood. The live feed is kept as it is
// (its cost would grow with the day); everything else is drawn anew.
function drawAroundBoxes(markup, places) {
  const template = document.createElement('template');
  template.innerHTML = markup;
  const fresh = template.content;
  // New node -> the node on screen that stays in its place.
  const pairs = new Map();
  const feed = liveFeedKept(fresh);
  // A page of another shape takes the feed as it is into the new boxes.
  if (feed && !pairBoxes(pairs, feed[0], feed[1], fresh)) feed[1].replaceWith(feed[0]);
  const scrollers = new Set();
  for (const kind of placeBoxes) {
    const box = fresh.querySelector(kind.box);
    const old = box && concept.querySelector(kind.box);
    if (old && showsSameList(places.get(kind.box), box) && pairBoxes(pairs, old, box, fresh)) scrollers.add(old);
  }
  const around = new Set();
  for (const old of pairs.values()) for (let node = old.parentNode; node !== concept; node = node.parentNode) around.add(node);
  drawInto(concept, fresh, { pairs, kept: new Set(pairs.values()), around, scrollers });
}

// The place kept for a box holds in the new markup: the same channel's list, and the same view of it. Another view
// in the same box (a topic opened from the list) starts in a box of its own, at its top.
function showsSameList(place, box) {
  return Boolean(place) && (place.end || place.value === null || box.querySelector(`[${place.name}]`) !== null);
}

// Pairs a new box with the one on screen, and their boxes up to the page's: false when the two stand in boxes of
// another shape, or in a box already paired with another.
function pairBoxes(pairs, old, box, fresh) {
  const chain = [];
  let [a, b] = [old, box];
  for (; a !== concept && b !== fresh; [a, b] = [a.parentNode, b.parentNode]) {
    if (!a || !b || a.localName !== b.localName) return false;
    chain.push([b, a]);
  }
  if (a !== concept || b !== fresh) return false;
  const taken = new Set(pairs.values());
  if (chain.some(([b, a]) => (pairs.has(b) ? pairs.get(b) !== a : taken.has(a)))) return false;
  for (const [b, a] of chain) pairs.set(b, a);
  return true;
}

// Draws `from`'s children into box around the kept ones, which are never moved (a move would end what hangs from
// them); the page's markup draws its boxes in one order.
function drawInto(box, from, draw) {
  for (const node of [...box.childNodes]) if (!draw.kept.has(node)) node.remove();
  let next = box.firstChild;
  for (const node of [...from.childNodes]) {
    const old = draw.pairs.get(node);
    if (!old) {
      box.insertBefore(node, next);
      continue;
    }
    next = old.nextSibling;
    if (!draw.around.has(old) && !draw.scrollers.has(old)) continue;
    takeAttributes(old, node);
    if (draw.around.has(old)) drawInto(old, node, draw);
    else keepChildren(old, node, sameShell);
  }
}

function renderConcept() {
  closeTransients();
  concept.hidden = false;
  concept.className = 'concept paper' + (conceptState.paperNav ? ' mobile-open' : '');
  const places = takePlaces();
  const focused = document.activeElement;
  const focus = focusSelector(focused);
  const caret = fieldCaret(focused);
  const focusInApp = concept.contains(focused) && focused !== concept;
  const keys = keysBox(focused);
  keepComposerCaret();
  drawingPlaces = places;
  const markup = renderPaper();
  drawAroundBoxes(markup, places);
  drawingPlaces = null;
  putComposerCaret();
  attachStreamPreview();
  // Forum images stand only in a forum's view; a walk over a long live feed would find none.
  if (!isLiveChat(state.channel)) hydrateForumImages(concept);
  updateLiveMentionBadges();
  if (liveMemberListShown()) takeTurn('directory', pollLiveDirectory);
  putPlaces(places);
  if (isLiveChat(state.channel)) {
    updateLiveControls();
    takeLiveChatTurn(state.channel);
  }
  applyChannelPanelWidth();
  const rail = concept.querySelector('.paper-server-rail');
  if (rail && keptScroll.rail) rail.scrollLeft = keptScroll.rail;
  // A control that the redraw took away (the call bar after leaving voice) leaves the person somewhere to go on from.
  if (!restoreFocus(focus, caret) && !giveKeys(keys) && focusInApp && focusLost()) landFocus();
  keepFocusInView(places, focused);
}

// ---- dialogs ----

function openDialog(type, extras = {}, page = 0) {
  // A type whose concern has not registered it yet must not open an empty window.
  if (!settings[type] && type !== 'adminServerSettings' && type !== 'publicProfile') return;
  if (!dialog.open && type !== 'adminServerSettings') serverSettingsActive = false;
  if (type === 'adminServerSettings' && !serverSettingsActive) {
    settingsSection = page === 1 ? 'roles' : page === 2 ? 'members' : 'profile';
  }
  dialogContext = { type, ...extras };
  if (!dialog.open) dialogOpener = menuOpener(document.activeElement);
  renderDialog(page);
  if (!dialog.open) {
    dialog.showModal();
    // A dialog about a text opens on its field, with the caret at the end of what is there.
    const first = dialog.querySelector('[autofocus]');
    if (first && typeof first.value === 'string') first.setSelectionRange?.(first.value.length, first.value.length);
  }
  hydrateForumImages(dialog);
}

// The control a dialog was opened from: the focus goes back there when it closes.
let dialogOpener = null;

function dialogPages(entry) {
  return entry.pages.map((page, index) =>
    `<button type="button" data-page="${index}" aria-current="${index === dialogContext.adminPage ? 'page' : 'false'}">${page[0]}</button>`,
  ).join('');
}

function dialogForm(entry, page, nested) {
  const [label, content, submit] = entry.pages[page] || entry.pages[0];
  const several = entry.pages.length > 1;
  return `<form class="settings-form" novalidate>
    <header class="dialog-head"><h2${nested ? '' : ' id="dialog-title"'}>${entry.title}</h2>${iconButton('close', 'Закрыть', 'closeDialog')}</header>
    <div class="dialog-main${several ? '' : ' solo'}">
      ${several ? `<nav class="dialog-nav" aria-label="Разделы настроек">${dialogPages(entry)}</nav>` : ''}
      <section class="dialog-content">${several ? `<h3>${label}</h3>` : ''}${content()}</section>
    </div>
    <footer class="dialog-foot">
      <button type="button" class="secondary" data-action="closeDialog">${submit ? 'Отмена' : 'Закрыть'}</button>
      ${submit ? `<button type="submit" class="primary">${submit}</button>` : ''}
    </footer>
  </form>`;
}

function renderDialog(page = 0) {
  stopDeviceTest();
  const type = dialogContext.type;
  dialog.classList.toggle('voice-settings-window', !serverSettingsActive &&
    (type === 'voicePreferences' || (type === 'paperAppSettings' && page === 1)));
  if (type === 'adminServerSettings') {
    serverSettingsActive = true;
    dialog.classList.add('server-settings-window');
    renderServerSettings();
    return;
  }
  dialog.classList.toggle('server-settings-window', serverSettingsActive);
  dialogContext.adminPage = page;
  if (type === 'publicProfile' && !serverSettingsActive) {
    renderProfileWindow();
    return;
  }
  const entry = settings[type];
  if (!entry) return;
  if (serverSettingsActive) {
    // Drawing the window behind it takes the window's own context: the nested dialog's extras come back after.
    const context = dialogContext;
    renderServerSettings();
    dialogContext = { ...context, type, adminPage: page };
    const nested = `<div class="server-settings-nested"><button type="button" class="back-button" data-action="closeDialog">← Назад</button>${dialogForm(entry, page, true)}</div>`;
    const host = dialog.querySelector('.server-settings-form');
    if (host) host.outerHTML = nested;
    else dialog.innerHTML = nested;
  } else {
    dialog.innerHTML = dialogForm(entry, page, false);
  }
  if (dialog.querySelector('.voice-settings')) refreshVoiceDevices();
}

// `whole` closes the window even from a nested dialog: the browser is closing it anyway.
function closeDialog(whole = false) {
  if (!whole && serverSettingsActive && dialogContext.type !== 'adminServerSettings') {
    dialogContext = { type: 'adminServerSettings' };
    renderDialog(0);
    // The nested dialog's controls are gone: the person is back at the section they came from.
    dialog.querySelector('.server-settings-nav [aria-current="page"]')?.focus();
    return;
  }
  serverSettingsActive = false;
  dialog.classList.remove('server-settings-window', 'voice-settings-window');
  dialogContext = { type: '' };
  if (!dialog.open && !whole) return;
  if (dialog.open) dialog.close();
  const opener = dialogOpener;
  dialogOpener = null;
  returnFocusTo(opener);
}

function switchDialogPage(page) {
  renderDialog(page);
  dialog.querySelector(`[data-page="${page}"]`)?.focus();
}

// ---- actions ----

function toggleCallState(key, offText, onText) {
  state[key] = !state[key];
  publishTrayVoiceState();
  showNotice(state[key] ? offText : onText);
  render();
}

// Actions with a fixed effect; the registry types and the rest follow in handleAction.
const actionTable = {
  serverSettings: () => openServerSettings(),
  appSettings: () => openDialog('paperAppSettings'),
  copyRoleAccess: () => copyRoleAccess(),
  applyRoleAccess: () => applyRoleAccess(),
  copyPublicMemberId: () => copyPublicId('u-' + (dialogContext.member ?? liveAccountId)),
  clearVoiceStatus: () => clearVoiceStatus(),
  copyInvite: () => copyInviteLink(),
  liveLogout: (button) => logoutLiveAccount(button),
  closeDialog: () => closeDialog(),
  mic: () => toggleCallState('mic', 'Микрофон выключен в макете', 'Микрофон включён в макете'),
  deaf: () => toggleCallState('deaf', 'Звук выключен в макете', 'Звук включён в макете'),
  attach: () => showNotice('Макет кнопки прикрепления файла'),
  screen: () => {
    if (liveDirectoryReady && !liveDirectory.rights?.stream) showNotice('Нет права показывать экран');
    else openScreenPicker();
  },
};

function handleAction(button) {
  const action = button.dataset.action;
  if (actionTable[action]) return actionTable[action](button);
  if (settings[action]) openDialog(action, { group: Number(button.dataset.groupIndex) });
}

function toggleConcept(button) {
  const kind = button.dataset.concept;
  if (kind !== 'picker') conceptState.picker = false;
  if (kind === 'picker') conceptState.picker = !conceptState.picker;
  else if (kind === 'server') {
    moveVoiceMember(-1, null);
    state.server = Number(button.dataset.value) || 0;
    state.channel = 'general';
    conceptState.paperCollapsed.clear();
  } else if (kind === 'paperGroup') {
    const id = button.dataset.value;
    if (conceptState.paperCollapsed.has(id)) conceptState.paperCollapsed.delete(id);
    else conceptState.paperCollapsed.add(id);
  } else if (kind === 'paperChannel') return openChannel(button);
  else if (kind === 'paperNav') conceptState.paperNav = !conceptState.paperNav;
  else if (kind === 'paperMembers') {
    if (currentChannel()[2]) conceptState.paperVoiceMembers = !conceptState.paperVoiceMembers;
    else conceptState.paperMembers = !conceptState.paperMembers;
  }
  return true;
}

// Opening a channel row; a voice row also offers to join at the pointer.
function openChannel(button, event) {
  const id = button.dataset.value;
  const wasOpen = state.channel === id;
  state.channel = id;
  if (isLiveChat(id)) clearLiveMention(id);
  conceptState.paperNav = false;
  const room = adminRoom(id);
  if (room?.voice) {
    conceptState.paperVoiceMembers = true;
    if (!wasOpen) liveRosterTab = 'server';
  }
  render();
  // In the narrow layout the choice closed the column: the person goes on in the channel they chose.
  focusInReach(concept.querySelector(`.paper-row[data-value="${CSS.escape(id)}"]`),
    concept.querySelector('.concept-composer input'), channelListToggle());
  if (room?.voice && conceptState.room !== id) {
    // A choice that closed the narrow column took the row out of sight, and the pointer now rests on whatever lay
    // under the column: the offer stands at the open room's title instead, as a key press stands it at a row.
    const row = concept.querySelector(`.paper-row[data-value="${CSS.escape(id)}"]`);
    const seen = inReach(row);
    const box = (seen ? row : concept.querySelector('.paper-head h1'))?.getBoundingClientRect();
    const keyboard = !event || event.detail === 0;
    const x = (keyboard || !seen) && box ? box.left + box.width / 2 : event.clientX;
    const y = (keyboard || !seen) && box ? box.top : event.clientY;
    openVoiceJoin(id, x, y, keyboard);
  }
  return false;
}

// Rules for a click inside the app root; the first that matches wins.
function onConceptClick(event) {
  const button = event.target.closest('button');
  if (!button || !concept.contains(button)) return;
  event.stopPropagation();
  const action = button.dataset.action;
  if (button.dataset.liveMember !== undefined) return openLiveMemberProfile(button.dataset.liveMember);
  if (button.dataset.person !== undefined) return openDialog('publicProfile', { person: Number(button.dataset.person) });
  if (action === 'adminCreateChannel') {
    const box = button.getBoundingClientRect();
    return showAdminMenu(button.dataset.value ?? null, box.left, box.bottom, button);
  }
  if (action === 'voiceLeave') return moveVoiceMember(-1, null);
  if (action === 'voiceCamera') return openVoiceCamera();
  if (action === 'stopVoiceStream') return stopLocalStream();
  if (action === 'voiceStatus') return openDialog('voiceStatus', { channel: button.dataset.value });
  if (button.dataset.liveRosterTab !== undefined) {
    liveRosterTab = button.dataset.liveRosterTab === 'room' ? 'room' : 'server';
    return render();
  }
  if (action === 'paperNotifications') return openDialog('paperNotifications', { channel: state.channel });
  let redraw = false;
  if (action === 'togglePaperServers') {
    conceptState.paperServers = !conceptState.paperServers;
    redraw = true;
  } else if (action) {
    if (conceptState.picker && button.closest('.concept-picker') &&
        ['serverSettings', 'inviteServer', 'serverMentionNotifications'].includes(action)) {
      conceptState.picker = false;
      render();
      // The menu is gone with its items: the dialog it opens hands the focus back to the server button.
      focusInReach(concept.querySelector('.current-server'));
    }
    return handleAction(button);
  } else if (button.dataset.concept) {
    if (button.dataset.concept === 'paperChannel') return openChannel(button, event);
    redraw = toggleConcept(button);
  }
  if (!redraw) return;
  const selector = focusSelector(button);
  render();
  // The server menu opens on its first item, as the page's other menus do: the arrows go on from there.
  if (button.dataset.concept === 'picker' && conceptState.picker && focusInReach(concept.querySelector('.concept-picker [role="menuitem"]'))) return;
  restoreFocus(selector);
}

function onDocumentClick(event) {
  if (event.target === dialog) return closeDialog();
  const button = event.target.closest('button');
  if (!button || concept.contains(button)) return;
  if (button.dataset.page !== undefined && dialog.contains(button)) return switchDialogPage(Number(button.dataset.page));
  if (button.dataset.action) handleAction(button);
}

// Submits inside the dialog, by the open dialog's type; the first match wins.
const submitRoutes = [
  [(type) => type.startsWith('forum'), (form) => submitForumDialog(form)],
  [(type) => type === 'paperEditMessage' || type === 'paperDeleteMessage', (form) => submitPaperMessageDialog(form)],
  [(type, form) => form.classList.contains('server-settings-form'), (form) => submitServerSettings(form)],
  [(type) => type.startsWith('admin') && type !== 'adminServerSettings', (form) => submitAdmin(form)],
  [(type, form, page) => type === 'editPublicProfile' || (type === 'paperAppSettings' && page === 0), (form) => submitPublicProfile(form)],
  [(type, form, page) => type === 'voicePreferences' || (type === 'paperAppSettings' && page === 1), (form) => submitVoicePreferences(form)],
  [(type) => type === 'serverMentionNotifications', (form) => submitMentionSettings(form)],
  [(type) => type === 'liveMemberNote', (form) => submitLiveMemberNote(form)],
  [(type) => ['memberNote', 'moveVoiceMember', 'voiceStatus'].includes(type), (form) => submitVoiceDialog(form)],
  [(type) => type === 'inviteServer', (form) => submitInvite(form)],
  [(type) => type === 'paperNotifications', (form) => submitPaperNotifications(form)],
  // The one field is read-only: Enter there only selects it again, ready for Ctrl+C.
  [(type) => type === 'publicId', (form) => form.elements['public-id']?.select()],
];

function onDialogSubmit(event) {
  event.preventDefault();
  const form = event.target;
  const type = dialogContext.type || '';
  const route = submitRoutes.find(([matches]) => matches(type, form, dialogContext.adminPage));
  if (route) return route[1](form);
  closeDialog();
  showNotice('Действие доступно для просмотра в макете');
}

function onConceptSubmit(event) {
  event.preventDefault();
  const form = event.target;
  if (form.classList.contains('forum-reply-form')) return sendForumReply(form);
  if (form.classList.contains('concept-composer')) return sendPaperMessage(form);
  showNotice('Отправка сообщений появится в приложении');
}

concept.addEventListener('click', onConceptClick);
concept.addEventListener('scroll', rememberScroll, true);
concept.addEventListener('submit', onConceptSubmit);
dialog.addEventListener('submit', onDialogSubmit);
dialog.addEventListener('cancel', (event) => {
  event.preventDefault();
  // A cancel the page may not refuse closes the whole window whatever it does: it closes by the page's own path.
  closeDialog(!event.cancelable);
});
// Any other close the browser makes by itself still leaves the page's state and the focus as closeDialog does.
dialog.addEventListener('close', () => {
  if (!dialog.open && (dialogContext.type || dialogOpener)) closeDialog(true);
});
// Escape is taken before the browser's dialog sees it, so that it closes only the innermost layer: Chromium turns a
// cancel after a refused one into a close of the whole window. A handler that took the key for a menu or a picker
// inside the window has cancelled it already; the screen picker and the image viewer have their own.
addEventListener('keydown', (event) => {
  if (event.key !== 'Escape' || event.defaultPrevented || event.isComposing || !dialog.open) return;
  const target = event.target instanceof Element ? event.target : null;
  const other = target?.closest('dialog');
  // A search field with a query takes its Escape to clear it.
  if ((other && other !== dialog) || (target?.matches('input[type="search"]') && target.value)) return;
  event.preventDefault();
  closeDialog();
});
document.addEventListener('click', onDocumentClick);
window.addEventListener('storage', takeInStoredData);

// Opening and closing a dialog, and redrawing one (which drops the notice with the old markup), move the notice.
// The page script also runs outside a browser for its rule tests, where there is no observer.
if (typeof MutationObserver === 'function') {
  const noticeWatch = new MutationObserver(placeNotice);
  for (const box of document.querySelectorAll('dialog')) noticeWatch.observe(box, { attributeFilter: ['open'], childList: true });
}

// A click on a dialog element itself is a click on its backdrop, but a press that began inside the window (text
// selected in a field and released outside, say) ends there too: only a press that began and ended on the
// backdrop closes the window.
const backdropPress = { down: null, up: null };
document.addEventListener('pointerdown', (event) => (backdropPress.down = event.target), true);
document.addEventListener('pointerup', (event) => (backdropPress.up = event.target), true);
document.addEventListener('click', (event) => {
  const box = event.target;
  if (box instanceof HTMLDialogElement && (backdropPress.down !== box || backdropPress.up !== box)) event.stopImmediatePropagation();
}, true);

document.addEventListener('input', keepCharLimit, true);
document.addEventListener('compositionend', keepCharLimit, true);
