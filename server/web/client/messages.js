// messages.js: the messages of the text channels that live only in this browser, their reactions,
// pins, edit and delete, the message menu, the emoji picker of every composer, and the
// per-channel notification modes.
// Calls: core (state, settings, dialogContext, concept, dialog, escapeHtml, icon, note, field,
//   showNotice, openDialog, closeDialog, render, loadProfileData, saveProfileData, shareStoredData, copyPublicId,
//   personScrolled, keptPlace),
//   shell (positionContextMenu, contextMenuPoint, settingsChannel, focusInReach, channelListToggle, hideMenu, composerId,
//   landFocus),
//   admin (adminId, adminRoom, adminServers, adminStorageKey, memberDisplayName, closeAdminMenus), members (closeLiveMemberContext),
//   forum (closeForumTopicMenu), voice (hideMemberMenu), profiles (ownProfile, profileAvatar),
//   chat (isLiveChat, sendLiveMessage, jumpToPaperMessage, paperMessageButton, followFeed),
//   settings (testServerAutoMod, recordServerAction, serverSettingsData).

const paperMessagesStorageKey = 'marovale.messages.v1';
const reactionKey = 'marovale.message-reactions.v1';
const paperPinStorageKey = 'marovale.message-pins.v1';

// Stored JSON of the wrong shape counts as empty, like JSON that does not parse.
function paperStoredObject(key) {
  const value = loadProfileData(key, {});
  return value && typeof value === 'object' && !Array.isArray(value) ? value : {};
}

let paperLocalMessages = paperStoredObject(paperMessagesStorageKey);
let messageReactions = paperStoredObject(reactionKey);
let paperPins = paperStoredObject(paperPinStorageKey);
shareStoredData(paperMessagesStorageKey, () => {
  paperLocalMessages = paperStoredObject(paperMessagesStorageKey);
  return true;
});
shareStoredData(reactionKey, () => {
  messageReactions = paperStoredObject(reactionKey);
  return true;
});
shareStoredData(paperPinStorageKey, () => {
  paperPins = paperStoredObject(paperPinStorageKey);
  return true;
});

const paperReplyDrafts = new Map();
// What is being written in a local channel's composer, by thread, kept over redraws as a live channel's draft is.
const paperComposerDrafts = new Map();
const paperNotifications = new Map();
// What was in the composer of the open channel when another tab deleted that channel: {id, name, text}. It stays in
// a line of its own until the person closes it, read-only: nothing typed is lost, and nothing goes elsewhere.
let lostDraft = null;
let emojiTarget = null;
let messageMenuId = null;
// A long feed is drawn from its newest end; earlier messages are added as the reader nears them,
// so opening a channel with thousands of stored messages costs the same as one with a hundred.
const paperFeedStep = 150;
const paperFeedStarts = new Map();
// Marks at the open end of a drawn list, by selector: {mark, observer}.
const listEndWatches = new Map();

const emojiCatalog = [
  ['😀', 'улыбка'], ['😂', 'смех'], ['🤣', 'смешно'], ['😊', 'радость'], ['😍', 'влюблён'], ['🤔', 'думаю'],
  ['😎', 'круто'], ['😮', 'удивление'], ['😢', 'грусть'], ['😭', 'плачу'], ['😡', 'злость'], ['😴', 'сон'],
  ['👍', 'лайк'], ['👎', 'дизлайк'], ['👏', 'аплодисменты'], ['🙌', 'ура'], ['👋', 'привет'], ['🤝', 'рукопожатие'],
  ['❤️', 'сердце'], ['💜', 'фиолетовое сердце'], ['🔥', 'огонь'], ['🎉', 'праздник'], ['✅', 'готово'], ['💯', 'сто'],
  ['👀', 'глаза'], ['💀', 'череп'], ['✨', 'блеск'], ['🎮', 'игра'], ['🍕', 'пицца'], ['☕', 'кофе'],
];
const paperQuickReactions = ['❤️', '👍', '🤣'];

const paperNotificationModes = [
  ['all', 'Все сообщения'],
  ['mentions', 'Только упоминания'],
  ['off', 'Выключены'],
];

Object.assign(settings, {
  paperEditMessage: { title: 'Редактировать сообщение', pages: [['Сообщение', paperEditFields, 'Сохранить']] },
  paperDeleteMessage: { title: 'Удалить сообщение?', pages: [['Сообщение', paperDeleteFields, 'Удалить']] },
  paperCopyText: { title: 'Копировать текст', pages: [['Текст', paperCopyFields]] },
  pins: { title: 'Закреплённые сообщения', pages: [['Закреплённые', paperPinnedDialog]] },
  paperNotifications: { title: 'Параметры уведомлений', pages: [['Уведомления', paperNotificationFields, 'Сохранить']] },
});

function paperThreadKey(id) {
  return `${state.server || 0}:${id}`;
}

function messageKey(channel, id) {
  return `${state.server || 0}:${channel}:${id}`;
}

function paperMessages(id) {
  const list = paperLocalMessages[paperThreadKey(id)];
  return Array.isArray(list) ? list.filter((m) => m && typeof m.id === 'string' && typeof m.text === 'string') : [];
}

function paperFindMessage(channel, id) {
  return paperMessages(channel).find((m) => m.id === id) || null;
}

function paperAuthorName(index) {
  return index === -1 ? ownProfile.name : '';
}

function paperOwnMessage(message) {
  return message.author === -1;
}

function paperSaveMessages() {
  return saveProfileData(paperMessagesStorageKey, paperLocalMessages);
}

// ---- feed ----

function renderPaperMessages(id) {
  const messages = paperMessages(id);
  if (!messages.length) return '<p class="admin-empty">Здесь пока нет сообщений.</p>';
  // A redraw of the feed on screen keeps what was drawn; opening the channel starts anew.
  const thread = paperThreadKey(id);
  if (concept.querySelector('[data-paper-feed]')?.dataset.paperFeed !== thread) paperFeedStarts.delete(thread);
  paperFeedReach(id, messages);
  return paperFeedPart(id, messages, paperFeedStart(id, messages.length), messages.length);
}

// A full redraw draws the feed at least back to the message that stood at its top and to the focused one.
function paperFeedReach(id, messages) {
  const place = keptPlace('.paper-scroll');
  const focused = document.activeElement?.closest?.('.paper-scroll [data-message-id]')?.dataset.messageId;
  const wanted = [place?.name === 'data-message-id' ? place.value : null, focused];
  let start = paperFeedStart(id, messages.length);
  for (const value of wanted) {
    const at = value ? messages.findIndex((message) => message.id === value) : -1;
    if (at >= 0 && at < start) start = at;
  }
  if (start < paperFeedStart(id, messages.length)) paperFeedStarts.set(paperThreadKey(id), start);
}

function paperFeedStart(id, count) {
  const start = paperFeedStarts.get(paperThreadKey(id));
  return start === undefined ? Math.max(0, count - paperFeedStep) : Math.max(0, Math.min(start, count - 1));
}

// Messages from..to of the thread, headed by the day divider or, when earlier ones are not drawn
// yet, by the mark that asks for them.
function paperFeedPart(id, messages, from, to) {
  const byId = new Map(messages.map((m) => [m.id, m]));
  const items = paperEmojiIndex();
  const own = memberDisplayName(-1, paperAuthorName(-1));
  const face = profileAvatar(-1, false);
  const mark = `data-paper-feed="${escapeHtml(paperThreadKey(id))}"`;
  const parts = [from > 0 ? `<div class="paper-feed-earlier" data-paper-earlier ${mark} aria-hidden="true"></div>` : `<div class="date" ${mark}><span>Сегодня</span></div>`];
  for (let i = from; i < to; i++) parts.push(paperMessageMarkup(id, messages[i], byId, items, own, face));
  return parts.join('');
}

function paperShowEarlier(sentinel) {
  const scroller = sentinel.closest('.paper-scroll');
  if (!sentinel.isConnected || !scroller || isLiveChat(state.channel)) return;
  const messages = paperMessages(state.channel);
  const to = paperFeedStart(state.channel, messages.length);
  const from = Math.max(0, to - paperFeedStep);
  // The message below the mark stays where it stood, whether or not the browser's scroll anchoring held it already.
  const first = sentinel.nextElementSibling;
  const before = first?.getBoundingClientRect().top ?? 0;
  paperFeedStarts.set(paperThreadKey(state.channel), from);
  sentinel.outerHTML = paperFeedPart(state.channel, messages, from, to);
  if (first) scroller.scrollTop += first.getBoundingClientRect().top - before;
}

// Draws the feed back to the given message when it lies before the drawn part.
function paperRevealMessage(id) {
  const messages = paperMessages(state.channel);
  const at = messages.findIndex((m) => m.id === id);
  if (at < 0 || at >= paperFeedStart(state.channel, messages.length)) return;
  paperFeedStarts.set(paperThreadKey(state.channel), Math.max(0, at - 20));
  refreshPaperMessages();
}

// Calls show(mark) when the mark of a partly drawn list comes within 1200 px of its scroller's
// view; the forum's topic list uses it too.
function watchListEnd(selector, show) {
  const mark = concept.querySelector(selector);
  const watch = listEndWatches.get(selector);
  if (watch?.mark === mark) return;
  watch?.observer.disconnect();
  listEndWatches.delete(selector);
  if (!mark) return;
  const observer = new IntersectionObserver((entries) => {
    if (entries.some((entry) => entry.isIntersecting)) show(mark);
  }, { root: mark.closest('.paper-scroll'), rootMargin: '1200px 0px' });
  observer.observe(mark);
  listEndWatches.set(selector, { mark, observer });
}

function paperWatchEarlier() {
  watchListEnd('[data-paper-earlier]', paperShowEarlier);
}

function paperMessageMarkup(channel, message, byId, items, name, face) {
  const key = messageKey(channel, message.id);
  return `<article class="message paper-chat-message" data-message-id="${escapeHtml(message.id)}">`
    + paperMessageToolbar(message)
    + paperQuote(message, byId, face)
    + `<div class="paper-chat-line">${face}<div class="paper-message-body">`
    + `${name}<time>${escapeHtml(String(message.time || ''))}</time>`
    + `<p>${paperChatText(message.text, items)}</p>`
    + (message.editedAt ? '<span class="paper-edited">Изменено</span>' : '')
    + `<div class="paper-reactions" data-reaction-key="${escapeHtml(key)}">${paperReactionMarkup(key, items)}</div>`
    + '</div></div></article>';
}

function paperQuote(message, byId, face) {
  if (message.replyTo === undefined || message.replyTo === null) return '';
  const answered = byId.get(message.replyTo);
  if (!answered) return '<div class="paper-quote">Исходное сообщение удалено</div>';
  return `<button type="button" class="paper-quote" data-jump-message="${escapeHtml(answered.id)}" title="Перейти к сообщению">`
    + `${face}<span class="paper-quote-author">${escapeHtml(paperAuthorName(answered.author))}</span>`
    + `<span class="paper-quote-text">${escapeHtml(answered.text)}</span></button>`;
}

function paperMessageToolbar(message) {
  const quick = paperQuickReactions.map((emoji) =>
    `<button type="button" class="paper-message-tool paper-quick-emoji" data-toggle-emoji="${emoji}" title="Реакция ${emoji}" aria-label="Поставить или снять реакцию ${emoji}">${emoji}</button>`).join('');
  const picker = '<button type="button" class="paper-message-tool" data-emoji-picker title="Добавить реакцию" aria-label="Добавить реакцию" aria-expanded="false">'
    + `${icon('smile')}</button>`;
  const edit = paperOwnMessage(message) ? paperMessageButton('edit', 'Редактировать', message.id, 'data-edit-paper-message') : '';
  return '<div class="paper-message-toolbar" role="group" aria-label="Действия с сообщением">'
    + quick + picker + edit
    + paperMessageButton('reply', 'Ответить', message.id, 'data-reply-message')
    + paperMessageButton('messageMore', 'Другие действия', message.id, 'data-paper-message-more')
    + '</div>';
}

function paperReplyDraft(id) {
  const draft = paperReplyDrafts.get(paperThreadKey(id));
  if (!draft) return '';
  return `<div class="paper-reply-bar"><span>Ответ для <strong>${escapeHtml(paperAuthorName(draft.author))}</strong></span>`
    + `<button type="button" class="icon-btn" data-reply-cancel aria-label="Отменить ответ" title="Отменить ответ">${icon('close')}</button></div>`;
}

function paperComposerDraft(id) {
  return paperComposerDrafts.get(paperThreadKey(id)) ?? '';
}

function keepLostDraft(room) {
  const input = concept.querySelector('.concept-composer input');
  if (!input || (!input.value.trim() && input !== document.activeElement)) return;
  lostDraft = { id: room.id, name: room.name, text: input.value };
  paperComposerDrafts.delete(paperThreadKey(room.id));
  if (emojiTarget && !emojiTarget.key) closeEmojiPicker();
}

// The line carries the deleted composer's field id, so a person typing there keeps the focus and the caret in it.
function lostDraftLine() {
  if (!lostDraft) return '';
  return `<div class="paper-lost-draft">
    <p id="paper-lost-draft-note">Канал «${escapeHtml(lostDraft.name)}» удалён в другой вкладке. Текст не отправлен, его можно скопировать:</p>
    <textarea id="${escapeHtml(composerId(lostDraft.id))}" readonly rows="2" aria-label="Неотправленный текст" aria-describedby="paper-lost-draft-note">${escapeHtml(lostDraft.text)}</textarea>
    <button type="button" class="icon-btn" data-lost-draft-close title="Убрать текст" aria-label="Убрать текст">${icon('close')}</button>
  </div>`;
}

function closeLostDraft() {
  lostDraft = null;
  concept.querySelector('.paper-lost-draft')?.remove();
  landFocus();
}

function rememberPaperDraft(event) {
  if (!event.target.matches?.('.concept-composer input') || isLiveChat(state.channel)) return;
  paperComposerDrafts.set(paperThreadKey(state.channel), event.target.value);
}

function paperScroller() {
  return concept.querySelector('.paper-scroll');
}

function paperComposerInput() {
  return concept.querySelector('.paper-composer input');
}

function refreshPaperMessages() {
  closeEmojiPicker();
  const inner = concept.querySelector('.paper-inner');
  if (!inner) return;
  const scroller = paperScroller();
  const top = scroller ? scroller.scrollTop : 0;
  inner.innerHTML = paperPinnedBanner(state.channel) + renderPaperMessages(state.channel);
  if (scroller) scroller.scrollTop = top;
}

function paperRebuildReplySlot() {
  const slot = concept.querySelector('.paper-reply-slot');
  if (slot) slot.innerHTML = paperReplyDraft(state.channel);
  paperComposerInput()?.focus({ preventScroll: true });
}

// ---- sending ----

function sendPaperMessage(form) {
  if (isLiveChat(state.channel)) {
    sendLiveMessage(state.channel, form);
    return;
  }
  const field = form.querySelector('input');
  const text = (field ? field.value : '').trim();
  if (!text) return;
  const refusal = testServerAutoMod(text);
  if (refusal) {
    recordServerAction('Автомод', adminRoom(state.channel)?.name || 'Чат');
    saveProfileData(adminStorageKey, adminServers);
    showNotice(refusal);
    return;
  }
  const thread = paperThreadKey(state.channel);
  const message = {
    id: adminId(),
    author: -1,
    text,
    time: new Date().toLocaleTimeString('ru-RU', { hour: '2-digit', minute: '2-digit' }),
  };
  const draft = paperReplyDrafts.get(thread);
  if (draft) message.replyTo = draft.id;
  if (!Array.isArray(paperLocalMessages[thread])) paperLocalMessages[thread] = [];
  paperLocalMessages[thread].push(message);
  paperReplyDrafts.delete(thread);
  paperComposerDrafts.delete(thread);
  const saved = paperSaveMessages();
  render();
  const scroller = paperScroller();
  if (scroller) followFeed(scroller, true);
  paperComposerInput()?.focus({ preventScroll: true });
  if (!saved) showNotice('Сообщение доступно до закрытия страницы');
}

// ---- reactions and emoji ----

function paperEmojiItems() {
  const media = serverSettingsData()?.media || {};
  const custom = (list, kind) => (Array.isArray(list) ? list : [])
    .filter((item) => item && item.id)
    .map((item) => [`:${item.id}:`, String(item.name || ''), String(item.src || ''), kind]);
  return [...emojiCatalog, ...custom(media.emoji, 'emoji'), ...custom(media.stickers, 'sticker')];
}

// One lookup table per redraw, so a long feed does not rebuild the item list per message.
function paperEmojiIndex() {
  return new Map(paperEmojiItems().map((item) => [item[0], item]));
}

function paperEmojiContent(item) {
  if (item.length > 2) {
    const kind = item[3] === 'sticker' ? 'chat-custom-sticker' : 'chat-custom-emoji';
    return `<img class="${kind}" alt="${escapeHtml(item[1])}" src="${escapeHtml(item[2])}">`;
  }
  return escapeHtml(item[0]);
}

function paperChatText(text, items = paperEmojiIndex()) {
  return String(text).split(/(:item-[a-z0-9-]+:)/).map((part, index) => {
    const item = index % 2 ? items.get(part) : null;
    return item && item.length > 2 && item[2] ? paperEmojiContent(item) : escapeHtml(part);
  }).join('');
}

function paperReactionList(key) {
  const list = messageReactions[key];
  return Array.isArray(list) ? list : [];
}

function paperReactionMarkup(key, items = paperEmojiIndex()) {
  return paperReactionList(key).filter((code) => items.has(code)).map((code) =>
    `<button type="button" class="paper-reaction" data-toggle-emoji="${escapeHtml(code)}" aria-pressed="true" aria-label="Убрать реакцию ${escapeHtml(code)}">`
    + `${paperEmojiContent(items.get(code))}<span>1</span></button>`).join('');
}

function togglePaperReaction(key, code) {
  const list = paperReactionList(key).slice();
  const at = list.indexOf(code);
  if (at >= 0) list.splice(at, 1);
  else list.push(code);
  if (list.length) messageReactions[key] = list;
  else delete messageReactions[key];
  if (!saveProfileData(reactionKey, messageReactions)) showNotice('Реакция сохранена до закрытия страницы');
  const bar = concept.querySelector(`.paper-reactions[data-reaction-key="${CSS.escape(key)}"]`);
  if (!bar) return;
  bar.innerHTML = paperReactionMarkup(key);
  const chip = [...bar.querySelectorAll('[data-toggle-emoji]')].find((b) => b.dataset.toggleEmoji === code);
  const target = chip || bar.closest('article')?.querySelector('.paper-message-toolbar [data-emoji-picker]');
  target?.focus({ preventScroll: true });
}

function paperEmojiPicker() {
  return document.getElementById('paper-emoji-picker');
}

function openEmojiPicker(button) {
  const picker = paperEmojiPicker();
  const wasOpen = paperPickerOpen() && emojiTarget.button === button;
  closeEmojiPicker();
  if (wasOpen || !picker) return;
  const article = button.closest('article[data-message-id]');
  const bar = article?.querySelector('[data-reaction-key]');
  const field = article ? null : button.closest('form')?.querySelector('input');
  emojiTarget = {
    key: bar ? bar.dataset.reactionKey : null,
    button,
    field,
    start: field ? field.selectionStart ?? field.value.length : 0,
    end: field ? field.selectionEnd ?? field.value.length : 0,
  };
  button.setAttribute('aria-expanded', 'true');
  const search = picker.querySelector('input');
  search.value = '';
  renderEmojiOptions();
  picker.hidden = false;
  positionEmojiPicker();
  search.focus({ preventScroll: true });
}

function renderEmojiOptions() {
  const picker = paperEmojiPicker();
  if (!picker || !emojiTarget) return;
  const query = picker.querySelector('input').value.trim().toLowerCase();
  const items = paperEmojiItems().filter((item) => !(emojiTarget.key && item[3] === 'sticker'));
  const matches = items.filter((item) => item[1].toLowerCase().includes(query) || item[0].includes(query));
  picker.querySelector('.emoji-options').innerHTML = matches.length
    ? matches.map((item) => `<button type="button" data-emoji-option="${escapeHtml(item[0])}" title="${escapeHtml(item[1])}" aria-label="${escapeHtml(item[1])}">${paperEmojiContent(item)}</button>`).join('')
    : '<p>Эмодзи не найдены</p>';
}

function positionEmojiPicker() {
  const picker = paperEmojiPicker();
  if (!picker || !emojiTarget) return;
  const anchor = emojiTarget.button.getBoundingClientRect();
  // The composer's button sits inside the composer's frame: the panel keeps its gap from the frame, not the button.
  const frame = (emojiTarget.field && emojiTarget.button.closest('.concept-composer')?.getBoundingClientRect()) || anchor;
  const width = picker.offsetWidth;
  const height = picker.offsetHeight;
  let top = frame.bottom + height + 10 <= window.innerHeight ? frame.bottom + 6 : frame.top - height - 6;
  let left = anchor.left;
  left = Math.max(4, Math.min(left, window.innerWidth - width - 4));
  top = Math.max(4, Math.min(top, window.innerHeight - height - 4));
  picker.style.left = `${Math.round(left)}px`;
  picker.style.top = `${Math.round(top)}px`;
}

function closeEmojiPicker(returnFocus = false) {
  const picker = paperEmojiPicker();
  if (picker) picker.hidden = true;
  if (!emojiTarget) return;
  const { button } = emojiTarget;
  emojiTarget = null;
  button.setAttribute('aria-expanded', 'false');
  if (returnFocus && button.isConnected) button.focus({ preventScroll: true });
}

// Where the picker's button stands: on a message, or in the form whose field takes the emoji.
function emojiButtonSelector(button) {
  const article = button.closest('article[data-message-id]');
  if (article) return `article[data-message-id="${CSS.escape(article.dataset.messageId)}"] .paper-message-toolbar [data-emoji-picker]`;
  const form = button.closest('form');
  return form?.classList.length ? `form.${CSS.escape(form.classList[0])} [data-emoji-picker]` : null;
}

// Before a redraw that keeps what the person has open (closeTransients leaves both): returns what to do after it.
// The picker hangs from its button drawn again and writes into the field drawn again; the menu stays while its
// message is there. One whose message is gone closes, and the focus it held goes to the composer.
function keepPaperOverlays() {
  const picker = paperPickerOpen() ? emojiButtonSelector(emojiTarget.button) : undefined;
  const menu = paperMessageMenu();
  const menuId = menu && !menu.hidden ? messageMenuId : null;
  return () => {
    const lost = [];
    if (picker !== undefined && emojiTarget) {
      const button = picker && concept.querySelector(picker);
      if (button) {
        emojiTarget.button = button;
        if (!emojiTarget.key) emojiTarget.field = button.closest('form')?.querySelector('input') ?? null;
        button.setAttribute('aria-expanded', 'true');
        positionEmojiPicker();
      } else lost.push(paperEmojiPicker());
    }
    if (menuId !== null && messageMenuId === menuId) {
      const pin = menu.querySelector('[data-message-command="pin"]');
      if (!paperMessageArticle(menuId)) lost.push(menu);
      else if (pin) pin.textContent = paperPinned(state.channel, menuId) ? 'Открепить сообщение' : 'Закрепить сообщение';
    }
    const focusLost = lost.some((box) => box?.contains(document.activeElement));
    if (lost.includes(menu)) closePaperMessageMenu();
    if (lost.includes(paperEmojiPicker())) closeEmojiPicker();
    if (focusLost) focusInReach(concept.querySelector('.concept-composer input'), channelListToggle());
  };
}

function choosePaperEmoji(code) {
  const target = emojiTarget;
  closeEmojiPicker();
  if (!target) return;
  if (target.key) {
    togglePaperReaction(target.key, code);
    return;
  }
  const field = target.field;
  if (!field || !field.isConnected) return;
  field.value = field.value.slice(0, target.start) + code + field.value.slice(target.end);
  const caret = target.start + code.length;
  field.focus({ preventScroll: true });
  field.setSelectionRange(caret, caret);
  field.dispatchEvent(new Event('input', { bubbles: true }));
}

// ---- message menu ----

function paperMessageMenu() {
  return document.getElementById('paper-message-menu');
}

function paperPinned(channel, id) {
  return pinnedPaperIds(channel).includes(id);
}

function openPaperMessageMenu(id, x, y) {
  const message = paperFindMessage(state.channel, id);
  const menu = paperMessageMenu();
  if (!message || !menu) return;
  closeEmojiPicker();
  closeOtherMenusForPaper();
  const own = paperOwnMessage(message);
  menu.querySelectorAll('[data-own-message]').forEach((item) => (item.hidden = !own));
  const pin = menu.querySelector('[data-message-command="pin"]');
  if (pin) pin.textContent = paperPinned(state.channel, id) ? 'Открепить сообщение' : 'Закрепить сообщение';
  messageMenuId = id;
  positionContextMenu(menu, x, y, paperMessageArticle(id)?.querySelector('[data-paper-message-more]'));
}

// The other menus of the page: one open menu at a time.
function closeOtherMenusForPaper() {
  closeAdminMenus();
  closeLiveMemberContext();
  closeForumTopicMenu();
  hideMemberMenu();
}

function closePaperMessageMenu(returnFocus = false) {
  hideMenu(paperMessageMenu());
  const id = messageMenuId;
  messageMenuId = null;
  if (returnFocus && id !== null) paperMessageArticle(id)?.querySelector('[data-paper-message-more]')?.focus({ preventScroll: true });
}

function paperMessageArticle(id) {
  return concept.querySelector(`article[data-message-id="${CSS.escape(id)}"]`);
}

function runPaperMessageCommand(command) {
  const id = messageMenuId;
  closePaperMessageMenu();
  const message = id === null ? null : paperFindMessage(state.channel, id);
  if (!message) return;
  if (command === 'reply') paperMessageArticle(id)?.querySelector('[data-reply-message]')?.click();
  else if (command === 'pin') togglePaperPin(id);
  else if (command === 'copy') copyPaperMessageText(message.text);
  else if (command === 'id') copyPublicId(`msg-ch-${(state.server || 0) + 1}-${state.channel}-${id}`);
  else if (command === 'edit') openPaperMessageEdit(id, 'paperEditMessage');
  else if (command === 'delete') openPaperMessageEdit(id, 'paperDeleteMessage');
}

function copyPaperMessageText(text) {
  const refused = () => {
    openDialog('paperCopyText', { text });
    dialog.querySelector('textarea')?.select();
  };
  try {
    navigator.clipboard.writeText(text).then(() => showNotice('Текст скопирован'), refused);
  } catch {
    refused();
  }
}

// ---- edit and delete ----

function openPaperMessageEdit(id, type) {
  const message = paperFindMessage(state.channel, id);
  if (!message || !paperOwnMessage(message)) return;
  openDialog(type, { channel: state.channel, id, text: message.text });
}

function paperEditFields() {
  return field('Сообщение', `<textarea name="edit-message" rows="4" required autofocus>${escapeHtml(dialogContext.text || '')}</textarea>`)
    + '<p class="paper-edit-error" data-edit-error role="alert" hidden></p>';
}

function paperDeleteFields() {
  return note(escapeHtml(dialogContext.text || ''));
}

function paperCopyFields() {
  return field('Сообщение', `<textarea rows="4" readonly>${escapeHtml(dialogContext.text || '')}</textarea>`);
}

function paperEditError(form, text) {
  const line = form.querySelector('[data-edit-error]');
  if (!line) return;
  line.textContent = text;
  line.hidden = false;
}

function submitPaperMessageChange(form) {
  const { type, channel, id } = dialogContext;
  const thread = paperThreadKey(channel);
  const list = Array.isArray(paperLocalMessages[thread]) ? paperLocalMessages[thread] : [];
  const at = list.findIndex((m) => m && m.id === id && paperOwnMessage(m));
  if (at < 0) return;
  let saved = true;
  if (type === 'paperEditMessage') {
    const text = String(new FormData(form).get('edit-message') || '').trim();
    if (!text) return paperEditError(form, 'Введите текст сообщения.');
    const refusal = testServerAutoMod(text);
    if (refusal) return paperEditError(form, refusal);
    if (text !== list[at].text) {
      list[at].text = text;
      list[at].editedAt = Date.now();
    }
  } else {
    list.splice(at, 1);
    const key = messageKey(channel, id);
    if (key in messageReactions) {
      delete messageReactions[key];
      saved = saveProfileData(reactionKey, messageReactions) && saved;
    }
    const pins = pinnedPaperIds(channel);
    if (pins.includes(id)) {
      paperPins[thread] = pins.filter((pinned) => pinned !== id);
      if (!paperPins[thread].length) delete paperPins[thread];
      saved = saveProfileData(paperPinStorageKey, paperPins) && saved;
    }
    if (paperReplyDrafts.get(thread)?.id === id) {
      paperReplyDrafts.delete(thread);
      const slot = concept.querySelector('.paper-reply-slot');
      if (slot && channel === state.channel) slot.innerHTML = '';
    }
  }
  saved = paperSaveMessages() && saved;
  closeDialog();
  refreshPaperMessages();
  paperComposerInput()?.focus({ preventScroll: true });
  if (!saved) showNotice('Изменение доступно до закрытия страницы');
  else showNotice(type === 'paperEditMessage' ? 'Сообщение сохранено' : 'Сообщение удалено');
}

// ---- pins ----

function pinnedPaperIds(channel) {
  const list = paperPins[paperThreadKey(channel)];
  return Array.isArray(list) ? list : [];
}

function pinnedPaperMessages(channel) {
  const pinned = new Set(pinnedPaperIds(channel));
  return paperMessages(channel).filter((m) => pinned.has(m.id));
}

function paperPinnedBanner(channel) {
  const pinned = pinnedPaperMessages(channel);
  if (!pinned.length) return '';
  const last = pinned[pinned.length - 1];
  const text = Array.from(last.text).slice(0, 90).join('');
  return `<button type="button" class="paper-pin" data-action="pins">${icon('pin')}`
    + `<span class="paper-pin-copy"><strong>${escapeHtml(text)}</strong>`
    + `<small><bdi>${escapeHtml(paperAuthorName(last.author))}</bdi> · Закреплённое сообщение</small></span>${icon('right')}</button>`;
}

function paperPinnedDialog() {
  const pinned = pinnedPaperMessages(dialogContext.channel || state.channel);
  if (!pinned.length) return note('В этом канале пока нет закреплённых сообщений.');
  return pinned.map((m) => `<div class="paper-pinned-entry"><button type="button" class="secondary" data-pinned-jump="${escapeHtml(m.id)}">`
    + `<strong>${escapeHtml(paperAuthorName(m.author))}</strong><span>${escapeHtml(m.text)}</span></button></div>`).join('');
}

function togglePaperPin(id) {
  const thread = paperThreadKey(state.channel);
  const pins = pinnedPaperIds(state.channel);
  const unpin = pins.includes(id);
  paperPins[thread] = unpin ? pins.filter((pinned) => pinned !== id) : [...pins, id];
  if (!paperPins[thread].length) delete paperPins[thread];
  const saved = saveProfileData(paperPinStorageKey, paperPins);
  refreshPaperMessages();
  if (!saved) showNotice('Изменение доступно до закрытия страницы');
  else showNotice(unpin ? 'Сообщение откреплено' : 'Сообщение закреплено');
}

// ---- notification modes ----

function paperNotificationMode(id, server = state.server || 0) {
  return paperNotifications.get(`${server}:${id}`) || 'mentions';
}

function paperNotificationFields() {
  const channel = settingsChannel();
  const current = paperNotificationMode(channel[0], dialogContext.server ?? (state.server || 0));
  const options = paperNotificationModes.map(([value, label]) =>
    `<option value="${value}"${value === current ? ' selected' : ''}>${label}</option>`).join('');
  return field(`Уведомления для #${channel[1]}`, `<select name="paper-notification-mode">${options}</select>`);
}

function submitPaperNotifications(form) {
  const channel = settingsChannel()[0];
  const server = dialogContext.server ?? (state.server || 0);
  const fromMenu = Boolean(dialogContext.fromMenu);
  const mode = String(new FormData(form).get('paper-notification-mode') || 'mentions');
  paperNotifications.set(`${server}:${channel}`, paperNotificationModes.some(([value]) => value === mode) ? mode : 'mentions');
  closeDialog();
  render();
  const target = fromMenu
    ? concept.querySelector(`[data-concept="paperChannel"][data-value="${CSS.escape(channel)}"]`)
    : concept.querySelector('[data-action="paperNotifications"]');
  target?.focus({ preventScroll: true });
  showNotice('Параметры уведомлений применены в макете');
}

// Everything of a server that is reset: its threads, reactions, pins and drafts. The
// settings window has already rewritten the stored copies; these are the page's own.
function forgetServerMessages(serverIndex) {
  const prefix = `${serverIndex}:`;
  for (const store of [paperLocalMessages, messageReactions, paperPins]) {
    for (const name of Object.keys(store)) if (name.startsWith(prefix)) delete store[name];
  }
  for (const drafts of [paperReplyDrafts, paperComposerDrafts]) {
    for (const name of [...drafts.keys()]) if (name.startsWith(prefix)) drafts.delete(name);
  }
}

// ---- entry points under the names the core's submit routes call ----

function submitPaperMessageDialog(form) {
  submitPaperMessageChange(form);
}

// ---- listeners ----

function paperMessageIdOf(button, attribute) {
  return button.getAttribute(attribute) || button.closest('article[data-message-id]')?.dataset.messageId || '';
}

function onPaperChatClick(event) {
  const button = event.target.closest('button');
  if (!button || !concept.contains(button)) return;
  if (button.hasAttribute('data-toggle-emoji')) {
    const key = button.closest('article')?.querySelector('[data-reaction-key]')?.dataset.reactionKey;
    closeEmojiPicker();
    if (key) togglePaperReaction(key, button.dataset.toggleEmoji);
  } else if (button.hasAttribute('data-emoji-picker')) {
    openEmojiPicker(button);
  } else if (button.hasAttribute('data-edit-paper-message')) {
    openPaperMessageEdit(paperMessageIdOf(button, 'data-edit-paper-message'), 'paperEditMessage');
  } else if (button.hasAttribute('data-reply-message')) {
    const message = paperFindMessage(state.channel, paperMessageIdOf(button, 'data-reply-message'));
    if (message) paperReplyDrafts.set(paperThreadKey(state.channel), { id: message.id, author: message.author });
    paperRebuildReplySlot();
  } else if (button.hasAttribute('data-reply-cancel')) {
    paperReplyDrafts.delete(paperThreadKey(state.channel));
    paperRebuildReplySlot();
  } else if (button.hasAttribute('data-paper-message-more')) {
    const id = paperMessageIdOf(button, 'data-paper-message-more');
    const menu = paperMessageMenu();
    if (messageMenuId === id && menu && !menu.hidden) return closePaperMessageMenu();
    const box = button.getBoundingClientRect();
    openPaperMessageMenu(id, box.right - 175, box.bottom + 4);
  }
}

function onPaperContextMenu(event) {
  const article = event.target.closest('article.paper-chat-message[data-message-id]');
  if (!article || !concept.contains(article) || isLiveChat(state.channel)) return;
  event.preventDefault();
  openPaperMessageMenu(article.dataset.messageId, ...contextMenuPoint(article, event));
}

// A full render hides the panels without telling us; a hidden one counts as closed.
function paperPickerOpen() {
  const picker = paperEmojiPicker();
  return Boolean(emojiTarget && picker && !picker.hidden);
}

function onPaperPointerDown(event) {
  const picker = paperEmojiPicker();
  if (paperPickerOpen() && !picker.contains(event.target) && !emojiTarget.button.contains(event.target)) closeEmojiPicker();
  const menu = paperMessageMenu();
  if (menu && !menu.hidden && !menu.contains(event.target) && !event.target.closest?.('[data-paper-message-more]')) closePaperMessageMenu();
}

function onPaperKeyDown(event) {
  if (event.key !== 'Escape') return;
  const menu = paperMessageMenu();
  if (paperPickerOpen()) {
    closeEmojiPicker(true);
  } else if (menu && !menu.hidden) {
    closePaperMessageMenu(true);
  } else {
    return;
  }
  event.preventDefault();
  event.stopImmediatePropagation();
}

function closePaperOverlays() {
  closeEmojiPicker();
  closePaperMessageMenu();
}

concept.addEventListener('click', onPaperChatClick);
concept.addEventListener('contextmenu', onPaperContextMenu);
concept.addEventListener('input', rememberPaperDraft);
concept.addEventListener('scroll', (event) => {
  if (personScrolled(event)) closePaperOverlays();
}, true);
document.addEventListener('pointerdown', onPaperPointerDown, true);
document.addEventListener('keydown', onPaperKeyDown, true);
window.addEventListener('resize', closePaperOverlays);
paperEmojiPicker()?.addEventListener('click', (event) => {
  const option = event.target.closest('[data-emoji-option]');
  if (option) choosePaperEmoji(option.dataset.emojiOption);
});
paperEmojiPicker()?.querySelector('input')?.addEventListener('input', () => {
  renderEmojiOptions();
  positionEmojiPicker();
});
paperMessageMenu()?.addEventListener('click', (event) => {
  const item = event.target.closest('[data-message-command]');
  if (item) runPaperMessageCommand(item.dataset.messageCommand);
});
dialog.addEventListener('click', (event) => {
  const entry = event.target.closest('[data-pinned-jump]');
  if (!entry) return;
  const id = entry.dataset.pinnedJump;
  closeDialog();
  paperRevealMessage(id);
  jumpToPaperMessage(id);
});
concept.addEventListener('click', (event) => {
  if (event.target.closest?.('[data-lost-draft-close]')) closeLostDraft();
});
// Before the live chat's listener jumps to a quoted message, make sure it is drawn.
concept.addEventListener('click', (event) => {
  const quote = event.target.closest?.('[data-jump-message]');
  if (quote && !isLiveChat(state.channel)) paperRevealMessage(quote.dataset.jumpMessage);
}, true);
// The page script also runs outside a browser for its rule tests, where there is no observer.
if (typeof MutationObserver === 'function') new MutationObserver(paperWatchEarlier).observe(concept, { childList: true, subtree: true });
