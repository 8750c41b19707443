// chat.js: live chat poll, composer, message markup.
// Calls: liveServerEnabled, state, concept, escapeHtml, icon, avatar, showNotice, liveRequest, readJson, takeTurn
// (core.js, shell.js); adminRoom (admin.js); liveDirectoryReady, liveDirectory (members.js); emojiTarget (messages.js).
// Offers the shell: isLiveChat, liveChat, liveMessageList, liveReplyBar, updateLiveControls,
// takeLiveChatTurn, sendLiveMessage, attachLiveChatListeners, liveFeedKept; to the core and the local messages:
// paperMessageButton, jumpToPaperMessage, followFeed (the page's own scroll of a feed), feedKeepsEnd.
// Calls also personScrolled, takePlaceOver (core.js).

const liveTextChannels = new Set(['general', 'news', 'games']);
const liveChats = new Map();
const liveClock = new Intl.DateTimeFormat('ru-RU', { hour: '2-digit', minute: '2-digit' });
const liveFullTime = new Intl.DateTimeFormat('ru-RU', { dateStyle: 'full', timeStyle: 'medium' });
// Closer than this to the bottom, the reader follows new messages; further up, the position stays.
const liveFollowDistance = 90;
// The feed is cut into blocks of this many messages: the page lays out and paints only the blocks
// in view, so the cost of an append does not grow with the day's history.
const liveChunkSize = 100;
const liveMentionPattern = /(?<![\p{L}\p{N}_@/:.])@(everyone|всем)(?![\p{L}\p{N}_@])/giu;

function isLiveChat(id) {
  if (!liveServerEnabled || state.server !== 0 || !liveTextChannels.has(id)) return false;
  const room = adminRoom(id);
  return Boolean(room) && !room.voice && !room.forum;
}

function liveChat(id) {
  let chat = liveChats.get(id);
  if (!chat) {
    chat = {
      messages: [], byId: new Map(), cursor: null, connected: false, loaded: false,
      draft: '', reply: null, loading: false, sending: false,
    };
    liveChats.set(id, chat);
  }
  return chat;
}

function liveStatus(chat) {
  if (chat.accessDenied) return 'Нет права читать этот канал.';
  if (chat.connected) return 'Сервер на связи';
  return chat.loaded ? 'Нет связи · повторяем подключение' : 'Подключение…';
}

function liveEmptyText(chat) {
  return chat.connected ? 'Здесь пока нет сообщений.' : liveStatus(chat);
}

function liveEmptyLine(chat) {
  return `<p class="admin-empty" data-live-empty>${escapeHtml(liveEmptyText(chat))}</p>`;
}

function liveMayPost() {
  return !liveDirectoryReady || liveDirectory.rights.send_messages === true;
}

function liveMentionText(message) {
  if (!message.mention_everyone) return escapeHtml(message.text);
  let html = '';
  let last = 0;
  for (const match of message.text.matchAll(liveMentionPattern)) {
    html += escapeHtml(message.text.slice(last, match.index));
    html += `<span class="live-mention-token">${escapeHtml(match[0])}</span>`;
    last = match.index + match[0].length;
  }
  return html + escapeHtml(message.text.slice(last));
}

function paperMessageButton(iconName, label, id, attribute) {
  return `<button type="button" class="paper-message-tool" ${attribute}="${escapeHtml(String(id))}" `
    + `title="${escapeHtml(label)}" aria-label="${escapeHtml(label)}">${icon(iconName)}</button>`;
}

function liveQuote(chat, message) {
  if (message.reply_to === null || message.reply_to === undefined) return '';
  const original = chat.byId.get(message.reply_to);
  if (!original) return '<div class="paper-quote">Исходное сообщение вне загруженной истории</div>';
  return `<button type="button" class="paper-quote" data-jump-message="live-${original.id}" title="Перейти к сообщению">`
    + `${avatar(false, '')}<span class="paper-quote-author">${escapeHtml(original.name)}</span>`
    + `<span class="paper-quote-text">${escapeHtml(original.text)}</span></button>`;
}

function liveMessageMarkup(chat, message) {
  const sent = new Date(message.sent_at * 1000);
  const classes = message.mention_everyone ? 'message paper-chat-message has-everyone-mention' : 'message paper-chat-message';
  return `<article class="${classes}" data-message-id="live-${message.id}">`
    + '<div class="paper-message-toolbar" role="group" aria-label="Действия с сообщением">'
    + `${paperMessageButton('reply', 'Ответить', message.id, 'data-live-reply')}</div>`
    + liveQuote(chat, message)
    + `<div class="paper-chat-line">${avatar(false, '')}<div class="paper-message-body">`
    + `<strong>${escapeHtml(message.name)}</strong>`
    + `<time datetime="${sent.toISOString()}" title="${escapeHtml(liveFullTime.format(sent))}">${liveClock.format(sent)}</time>`
    + `<p>${liveMentionText(message)}</p></div></div></article>`;
}

function liveChunkMarkup(chat, messages) {
  return `<div class="live-chunk">${messages.map((message) => liveMessageMarkup(chat, message)).join('')}</div>`;
}

// A full redraw keeps the feed on screen as it stands (noted here while the markup is drawn) instead of building every
// message held again: its cost stays that of the rest of the page however long the day has been. The feed took each
// message as it came, so it is what the markup would draw.
let liveKeptFeed = null;

function liveMessageList(id) {
  const chat = liveChat(id);
  liveKeptFeed = liveFeed(id);
  if (liveKeptFeed) return `<div class="live-messages" data-live-kept="${escapeHtml(id)}"></div>`;
  let body = '';
  for (let start = 0; start < chat.messages.length; start += liveChunkSize) {
    body += liveChunkMarkup(chat, chat.messages.slice(start, start + liveChunkSize));
  }
  return `<div class="live-messages" data-live-messages="${escapeHtml(id)}">${body || liveEmptyLine(chat)}</div>`;
}

// The feed on screen and the slot that the new markup leaves for it, for the redraw to keep the feed where it is, in
// the same boxes: moving it into a new page would cost as much as the messages it holds, and would lose its scroll
// position. Null when there is no feed to keep.
function liveFeedKept(fresh) {
  const kept = liveKeptFeed;
  liveKeptFeed = null;
  if (!kept?.isConnected) return null;
  const slot = fresh.querySelector('[data-live-kept]');
  return slot && slot.dataset.liveKept === kept.dataset.liveMessages ? [kept, slot] : null;
}

// Fills the last chunk up to its size, then opens new ones, so appends and full renders cut the
// feed at the same places.
function liveAppendMessages(feed, chat, batch) {
  let last = feed.lastElementChild?.classList.contains('live-chunk') ? feed.lastElementChild : null;
  let start = 0;
  if (last && last.childElementCount < liveChunkSize) {
    const room = liveChunkSize - last.childElementCount;
    last.insertAdjacentHTML('beforeend', batch.slice(0, room).map((message) => liveMessageMarkup(chat, message)).join(''));
    start = room;
  }
  for (; start < batch.length; start += liveChunkSize) {
    feed.insertAdjacentHTML('beforeend', liveChunkMarkup(chat, batch.slice(start, start + liveChunkSize)));
  }
}

function liveReplyBar(id) {
  const reply = liveChat(id).reply;
  if (!reply) return '';
  return `<div class="paper-reply-bar"><span>Ответ для <strong>${escapeHtml(reply.name)}</strong></span>`
    + `<button type="button" class="icon-btn" data-live-cancel-reply title="Отменить ответ" aria-label="Отменить ответ">${icon('close')}</button></div>`;
}

// Every lookup here starts from the feed or stops at the first match: a query over the whole page
// would walk every message of a long day at each poll.
function liveFeed(id) {
  const feed = concept.querySelector('[data-live-messages]');
  return feed && feed.dataset.liveMessages === id ? feed : null;
}

// The composer stands after the feed's scroll box.
function liveComposer(id) {
  let element = liveFeed(id)?.closest('.paper-scroll')?.nextElementSibling ?? null;
  while (element && !element.classList.contains('paper-composer')) element = element.nextElementSibling;
  return element;
}

function liveEmptyElement(feed) {
  const first = feed?.firstElementChild;
  return first && first.hasAttribute('data-live-empty') ? first : null;
}

function updateLiveControls(id = state.channel) {
  if (id !== state.channel || !isLiveChat(id)) return;
  const chat = liveChat(id);
  const mayPost = liveMayPost();
  const submit = liveComposer(id)?.querySelector('.concept-composer [type=submit]');
  // Every poll answer comes through here: an attribute set again to the value it holds is still a change of the page.
  if (submit) {
    const disabled = !chat.connected || chat.sending || !mayPost;
    const title = mayPost ? '' : 'Нет права отправлять сообщения';
    if (submit.disabled !== disabled) submit.disabled = disabled;
    if (submit.title !== title) submit.title = title;
  }
  const empty = liveEmptyElement(liveFeed(id));
  const text = liveEmptyText(chat);
  if (empty && empty.textContent !== text) empty.textContent = text;
}

function liveDenyChat(id, chat) {
  chat.accessDenied = true;
  chat.messages = [];
  chat.byId = new Map();
  chat.cursor = null;
  chat.connected = false;
  const feed = id === state.channel ? liveFeed(id) : null;
  if (feed) feed.innerHTML = liveEmptyLine(chat);
}

function liveReceive(id, chat, batch) {
  delete chat.accessDenied;
  const feed = id === state.channel ? liveFeed(id) : null;
  const scroller = feed?.closest('.paper-scroll') ?? null;
  const follow = Boolean(scroller) && (chat.cursor === null || feedFollowing(scroller) || feedRest(scroller) < liveFollowDistance);
  // Every message of the batch is held before any markup is built, so a reply to one of them finds its quote.
  for (const message of batch) {
    chat.messages.push(message);
    chat.byId.set(message.id, message);
    chat.cursor = message.id;
  }
  if (feed && batch.length) {
    liveEmptyElement(feed)?.remove();
    liveAppendMessages(feed, chat, batch);
    if (follow) followFeed(scroller, true);
  }
  chat.connected = true;
}

function liveBatchIsValid(batch) {
  return Array.isArray(batch) && batch.every((message) => message && Number.isSafeInteger(message.id)
    && typeof message.name === 'string' && typeof message.text === 'string' && Number.isFinite(message.sent_at));
}

async function pollLiveChat(id) {
  if (!isLiveChat(id) || id !== state.channel) return;
  const chat = liveChat(id);
  if (chat.loading) return;
  chat.loading = true;
  try {
    const after = chat.cursor === null ? '' : `&after=${chat.cursor}`;
    const response = await liveRequest(`/api/messages?channel=${encodeURIComponent(id)}${after}`);
    const batch = response.ok ? await readJson(response) : null;
    if (response.status === 401) {
      location.replace('/');
    } else if (response.status === 403) {
      liveDenyChat(id, chat);
    } else if (!liveBatchIsValid(batch)) {
      chat.connected = false;
    } else {
      liveReceive(id, chat, batch);
    }
  } catch {
    chat.connected = false;
  } finally {
    chat.loading = false;
    chat.loaded = true;
    updateLiveControls(id);
  }
}

// Each channel polls in a turn of its own: a poll that hangs in one channel must not hold back the one just opened.
function takeLiveChatTurn(id) {
  return takeTurn(`chat:${id}`, pollLiveChat, id);
}

// The bar takes its height from the feed; a reader at the bottom stays there.
function liveRefreshReplySlot(id, focusComposer = true) {
  const composer = liveComposer(id);
  const slot = composer?.querySelector('.paper-reply-slot');
  const scroller = liveFeed(id)?.closest('.paper-scroll');
  const follow = scroller && (feedFollowing(scroller) || feedRest(scroller) < liveFollowDistance);
  if (slot) slot.innerHTML = liveReplyBar(id);
  if (follow) followFeed(scroller, true);
  if (focusComposer) composer?.querySelector('.concept-composer input')?.focus({ preventScroll: true });
}

async function liveSendFailure(response) {
  const body = await readJson(response);
  return typeof body?.error === 'string' && body.error ? body.error : 'Не удалось отправить сообщение.';
}

async function sendLiveMessage(id, form) {
  const chat = liveChat(id);
  const input = form.querySelector('input');
  const text = input ? input.value.trim() : '';
  if (!text || chat.sending || !chat.connected || !liveMayPost()) return;
  const reply = chat.reply;
  chat.sending = true;
  chat.draft = input.value;
  const sentDraft = chat.draft;
  updateLiveControls(id);
  let failure = null;
  try {
    const body = reply ? { channel: id, text, reply_to: reply.id } : { channel: id, text };
    const response = await liveRequest('/api/messages', {
      method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body),
    });
    if (response.status === 401) {
      location.replace('/');
      return;
    }
    if (!response.ok) {
      failure = await liveSendFailure(response);
    } else {
      liveSent(id, chat, sentDraft, reply);
    }
  } catch (error) {
    failure = error?.name === 'TimeoutError' ? 'Сервер не подтвердил отправку. Проверьте историю.'
      : error?.message || 'Не удалось отправить сообщение.';
  } finally {
    chat.sending = false;
    updateLiveControls(id);
  }
  if (failure) showNotice(failure);
}

// What the user typed or chose while the send was under way is theirs and stays; the sent text leaves the draft
// only while the draft still begins with it.
function liveSent(id, chat, sentDraft, reply) {
  const dropSent = chat.draft.startsWith(sentDraft);
  if (dropSent) chat.draft = chat.draft.slice(sentDraft.length);
  if (chat.reply === reply) chat.reply = null;
  if (id === state.channel && isLiveChat(id)) {
    const composer = liveComposer(id);
    const input = composer?.querySelector('.concept-composer input');
    if (dropSent && input) liveDropSentText(input, chat.draft, sentDraft.length);
    // The composer takes the focus back only from its own block (the disabled send button, the reply bar going
    // away) or from nowhere; a picker or a field the person moved to while the send was slow keeps it.
    const now = document.activeElement;
    liveRefreshReplySlot(id, !now || now === document.body || Boolean(composer?.contains(now)));
  }
  pollLiveChat(id);
}

// The caret stays where the user was typing.
function liveDropSentText(input, rest, sentLength) {
  const shift = (at) => Math.max(0, (at ?? input.value.length) - sentLength);
  const start = shift(input.selectionStart);
  const end = shift(input.selectionEnd);
  input.value = rest;
  input.setSelectionRange(start, end);
  // An emoji picker open on this field writes where the caret stood when it opened, and that place moved too.
  if (emojiTarget?.field === input) {
    emojiTarget.start = shift(emojiTarget.start);
    emojiTarget.end = shift(emojiTarget.end);
  }
}

function jumpToPaperMessage(id) {
  const target = concept.querySelector(`[data-message-id="${CSS.escape(id)}"]`);
  if (!target) return;
  const box = target.closest('.paper-scroll');
  if (box?.hasAttribute('data-feed-channel')) followFeed(box, false);
  if (box) takePlaceOver(box);
  target.scrollIntoView({ block: 'nearest' });
  if (matchMedia('(prefers-reduced-motion: reduce)').matches) return;
  target.animate([{ backgroundColor: '#50436b' }, { backgroundColor: 'transparent' }], { duration: 800, easing: 'ease-out' });
}

// ---- following the end ----

// A feed that follows its end stays at its end however what it holds is laid out afterwards: blocks and messages
// laid out only in view come in at their real height a frame or more after the scroll that took the feed there, and
// a narrower column wraps the lines anew. Only the reader scrolling the feed away from its end (or a jump) stops it
// following; the browser's own scrolls, which come with a change of what the feed holds, do not, and a reader who was
// not following is never moved.
const feedEnd = { box: null, channel: null, following: false, observer: null, top: 0, height: 0 };

function feedRest(box) {
  return box.scrollHeight - box.scrollTop - box.clientHeight;
}

function feedFollowing(box) {
  return feedEnd.box === box && feedEnd.following;
}

// The same channel's feed drawn anew follows on when the one it replaces did.
function feedKeepsEnd(box) {
  return feedEnd.following && feedEnd.channel === box.dataset.feedChannel;
}

// The page's own scroll of a feed: to its end (and staying there) or, with follow false, anywhere else.
function followFeed(box, follow) {
  if (feedEnd.box !== box) {
    feedEnd.observer?.disconnect();
    feedEnd.box = box;
    feedEnd.observer = new ResizeObserver(keepFeedAtEnd);
    feedEnd.observer.observe(box);
    if (box.firstElementChild) feedEnd.observer.observe(box.firstElementChild);
  }
  feedEnd.channel = box.dataset.feedChannel ?? null;
  feedEnd.following = follow;
  if (!follow) return;
  takePlaceOver(box);
  feedToEnd(box);
}

function feedToEnd(box) {
  box.scrollTop = box.scrollHeight;
  feedEnd.top = box.scrollTop;
  feedEnd.height = box.scrollHeight;
}

// Runs after layout and before paint: the person never sees the feed short of its end.
function keepFeedAtEnd() {
  const box = feedEnd.box;
  if (feedEnd.following && box.isConnected && feedRest(box) >= 1) feedToEnd(box);
}

// The reader's scroll: by wheel, touch, key or scrollbar, or any other that moved the feed up over content that
// stayed as it was (a script's, a find in the page).
function feedScrolled(event) {
  const box = feedEnd.box;
  if (event.target !== box) return;
  const top = box.scrollTop;
  const height = box.scrollHeight;
  const reader = personScrolled(event) || (height === feedEnd.height && top < feedEnd.top);
  feedEnd.top = top;
  feedEnd.height = height;
  if (reader) feedEnd.following = feedRest(box) < liveFollowDistance;
}
addEventListener('scroll', feedScrolled, { capture: true, passive: true });

function liveChatInput(event) {
  if (!event.target.matches?.('.concept-composer input') || !isLiveChat(state.channel)) return;
  liveChat(state.channel).draft = event.target.value;
}

function liveChatClick(event) {
  const jump = event.target.closest?.('[data-jump-message]');
  if (jump) {
    jumpToPaperMessage(jump.dataset.jumpMessage);
    return;
  }
  const button = event.target.closest?.('[data-live-reply], [data-live-cancel-reply]');
  if (!button || !isLiveChat(state.channel)) return;
  const chat = liveChat(state.channel);
  chat.reply = button.hasAttribute('data-live-reply') ? chat.byId.get(Number(button.dataset.liveReply)) ?? null : null;
  liveRefreshReplySlot(state.channel);
}

function attachLiveChatListeners() {
  concept.addEventListener('input', liveChatInput);
  concept.addEventListener('click', liveChatClick);
}
