// forum.js: forum channels of the browser's channel model: the topic list and topic view, topic
// dialogs, the topic menu, the forum settings of the channel dialog, and the image store.
// Calls: core (state, settings, dialogContext, concept, dialog, escapeHtml, icon, field, input,
//   note, showNotice, openDialog, closeDialog, render, saveProfileData, personScrolled, keptPlace),
//   shell (showLocalMenu, hideMenu),
//   admin (adminRoom, adminServer, adminServers, adminStorageKey, adminId, adminSelect),
//   members (closeLiveMemberContext), messages (watchListEnd),
//   settings (recordServerAction), profiles (ownProfile).

const forumDefaults = {
  guidelines: '',
  tags: [],
  requireTag: false,
  layout: 'list',
  sort: 'activity',
  archive: 72,
  reaction: '',
  postSlow: 0,
  replySlow: 0,
};
const forumReactions = ['👍', '❤️', '🔥', '🎉', '👀', '✅'];
const forumArchiveChoices = [[1, '1 час'], [24, '24 часа'], [72, '3 дня'], [168, '1 неделя']];
const forumSlowChoices = [[0, 'Выключен'], [5, '5 секунд'], [10, '10 секунд'], [30, '30 секунд'], [60, '1 минута'], [300, '5 минут'], [3600, '1 час']];
const forumTagRule = 'Добавьте до 20 тегов длиной до 24 символов. Для обязательных тегов нужен хотя бы один тег.';
const forumImageTypes = ['image/png', 'image/jpeg', 'image/webp'];
const forumImageFallback = 'Не удалось сохранить изображение.';
const forumClock = new Intl.DateTimeFormat('ru-RU', { dateStyle: 'short', timeStyle: 'short' });

const forumViews = new Map();
// Cards drawn at first; more follow as the reader scrolls near the end of the list.
const forumCardStep = 60;
// Reply drafts per topic, so a redraw from elsewhere (a resize, a poll) never loses typed text.
const forumReplyDrafts = new Map();
const forumPreviewUrls = new Map();
let forumImageDatabase = null;
let forumViewerRequest = 0;
let forumViewerUrl = null;
let forumMenuTopic = null;
let forumMenuAnchor = null;

Object.assign(settings, {
  forumNewPost: { title: 'Новая тема', pages: [['Тема', forumPostFields, 'Опубликовать']] },
  forumEditPost: { title: 'Редактировать тему', pages: [['Тема', forumPostFields, 'Сохранить']] },
  forumDeletePost: { title: 'Удалить тему?', pages: [['Тема', forumDeleteFields, 'Удалить тему']] },
});

// ---- model ----

function forumLower(text) {
  return String(text).toLocaleLowerCase('ru-RU');
}

function forumConfig(room) {
  const config = { ...forumDefaults, ...(room && room.forumSettings && typeof room.forumSettings === 'object' ? room.forumSettings : {}) };
  if (!Array.isArray(config.tags)) config.tags = [];
  return config;
}

function forumPosts(room, create = false) {
  const server = adminServer();
  if (!server.forumPosts || typeof server.forumPosts !== 'object') {
    if (!create) return [];
    server.forumPosts = {};
  }
  const list = server.forumPosts[room.id];
  if (Array.isArray(list)) return list;
  if (!create) return [];
  return (server.forumPosts[room.id] = []);
}

function forumView(room) {
  const key = `${state.server || 0}:${room.id}`;
  if (!forumViews.has(key)) forumViews.set(key, { query: '', tags: new Set(), post: null, sort: null, limit: forumCardStep });
  return forumViews.get(key);
}

function forumOpenRoom() {
  const room = adminRoom(state.channel);
  return room && room.forum ? room : null;
}

function forumTopic(room, id) {
  return id ? forumPosts(room).find((topic) => topic && topic.id === id) || null : null;
}

function forumTime(ms) {
  return forumClock.format(new Date(Number(ms) || 0));
}

function forumIsOld(topic, config, now) {
  if (topic.pinned) return false;
  return Boolean(topic.closed) || now - Number(topic.updated || 0) >= config.archive * 3600000;
}

function forumDraftKey(room, post) {
  return `${state.server || 0}:${room.id}:${post}`;
}

// Seconds still to wait; nothing earlier means no limit yet.
function forumWait(limit, since, now) {
  if (!limit || !Number.isFinite(since)) return 0;
  return limit - Math.floor((now - since) / 1000);
}

function forumSaveModel() {
  return saveProfileData(adminStorageKey, adminServers);
}

function forumAudit(kind, title) {
  recordServerAction(kind, title);
  return forumSaveModel();
}

// ---- markup ----

function forumAction(action, label, extra = '', className = 'secondary') {
  return `<button type="button" data-forum-action="${action}" class="${className}"${extra ? ' ' + extra : ''}>${label}</button>`;
}

function forumChips(tags) {
  const list = Array.isArray(tags) ? tags : [];
  return list.length ? `<span class="forum-tags">${list.map((tag) => `<span class="forum-chip">${escapeHtml(tag)}</span>`).join('')}</span>` : '';
}

function renderForum(room) {
  const view = forumView(room);
  const topic = forumTopic(room, view.post);
  if (view.post && !topic) view.post = null;
  return topic ? forumTopicView(room, topic) : forumListView(room, view);
}

function forumTopicView(room, topic) {
  const config = forumConfig(room);
  const reacted = Boolean(config.reaction) && topic.reaction === config.reaction;
  const react = config.reaction
    ? forumAction('react', `${escapeHtml(config.reaction)} <span>${reacted ? 1 : 0}</span>`, `aria-label="Поставить или убрать реакцию" aria-pressed="${reacted}"`, 'secondary forum-react')
    : '';
  const actions = '<details class="forum-topic-actions"><summary>Действия с темой</summary><div class="forum-action-list">'
    + forumAction('edit', 'Редактировать')
    + forumAction('pin', topic.pinned ? 'Открепить' : 'Закрепить')
    + forumAction('close', topic.closed ? 'Открыть тему' : 'Закрыть тему')
    + forumAction('delete', 'Удалить', '', 'secondary forum-danger')
    + '</div></details>';
  const image = topic.image && topic.image.id
    ? forumAction('image', `${forumPreviewImage(topic.image)}<span class="forum-image-fallback">Открыть изображение</span>`,
      `aria-label="Открыть изображение ${escapeHtml(topic.image.name || '')}"`, 'forum-image-open')
    : '';
  const replies = (Array.isArray(topic.replies) ? topic.replies : []).map((reply, index) =>
    `<article class="forum-reply" data-forum-reply="${index}"><div class="forum-meta"><bdi>${escapeHtml(reply.author || '')}</bdi> · ${forumTime(reply.time)}</div>`
    + `<p class="forum-body-text">${escapeHtml(reply.body || '')}</p></article>`).join('');
  const draft = forumReplyDrafts.get(forumDraftKey(room, topic.id)) || '';
  const tail = topic.closed
    ? '<p class="forum-closed-line">Тема закрыта. Чтобы ответить, откройте её снова.</p>'
    : '<form class="forum-reply-form" novalidate><label class="field">Ответ в тему'
      + `<textarea name="reply" rows="3" required data-max-chars="4000" placeholder="Напишите ответ…">${escapeHtml(draft)}</textarea></label>`
      + '<p class="forum-error" role="alert" hidden></p><button type="submit" class="primary">Ответить</button></form>';
  return '<section class="forum-view" aria-label="Тема форума">'
    + `<div class="forum-action-row">${forumAction('back', '← К темам')}${react}${actions}</div>`
    + `<h2 class="forum-title">${escapeHtml(topic.title)}</h2>${forumChips(topic.tags)}`
    + `<article class="forum-post-card forum-first" data-forum-topic="${escapeHtml(topic.id)}">`
    + `<div class="forum-meta"><bdi>${escapeHtml(topic.author || '')}</bdi> · ${forumTime(topic.created)}</div>`
    + `<p class="forum-body-text">${escapeHtml(topic.body)}</p>${image}</article>`
    + replies + tail + '</section>';
}

function forumListView(room, view) {
  forumReach(room, view);
  const config = forumConfig(room);
  const sort = view.sort || config.sort;
  const order = [['activity', 'По активности'], ['new', 'Сначала новые']].map(([value, label]) =>
    `<option value="${value}"${value === sort ? ' selected' : ''}>${label}</option>`).join('');
  const toolbar = '<div class="forum-toolbar">'
    + `<input type="search" data-forum-search aria-label="Поиск тем" placeholder="Поиск по заголовку" value="${escapeHtml(view.query)}">`
    + `<select data-forum-sort aria-label="Порядок тем">${order}</select>`
    + forumAction('new', '<span class="forum-plus">＋</span> Новая тема', '', 'primary') + '</div>';
  const guidelines = config.guidelines
    ? `<details class="forum-guidelines"><summary>Правила публикации</summary><p class="forum-body-text">${escapeHtml(config.guidelines)}</p></details>`
    : '';
  const filters = config.tags.length
    ? '<div class="forum-filter" role="group" aria-label="Фильтр по тегам">' + config.tags.map((tag) =>
      forumAction('filter', escapeHtml(tag), `data-tag="${escapeHtml(tag)}" aria-pressed="${view.tags.has(tag)}"`, 'forum-chip')).join('') + '</div>'
    : '';
  return '<section class="forum-view" aria-label="Темы форума">' + toolbar + guidelines + filters
    + `<div class="forum-results" aria-live="polite">${forumResults(room, view)}</div></section>`;
}

// A full redraw draws the cards at least down to the one that stood at the top of the list and to the focused one.
function forumReach(room, view) {
  const place = keptPlace('.paper-scroll');
  const focused = document.activeElement?.closest?.('.forum-results [data-post]')?.dataset.post;
  const wanted = new Set([place?.name === 'data-post' ? place.value : null, focused].filter(Boolean));
  if (!wanted.size) return;
  const config = forumConfig(room);
  const now = Date.now();
  const fresh = [];
  const old = [];
  for (const topic of forumMatches(room, view)) (forumIsOld(topic, config, now) ? old : fresh).push(topic);
  const last = [...fresh, ...old].findLastIndex((topic) => wanted.has(topic.id));
  if (last >= (view.limit || forumCardStep)) view.limit = last + 1;
}

function forumMatches(room, view) {
  const config = forumConfig(room);
  const query = forumLower(view.query.trim());
  const configured = new Set(config.tags);
  const filter = [...view.tags].filter((tag) => configured.has(tag));
  const newest = (view.sort || config.sort) === 'new';
  const key = newest ? 'created' : 'updated';
  return forumPosts(room)
    .filter((topic) => topic && (!query || forumLower(topic.title).includes(query))
      && filter.every((tag) => Array.isArray(topic.tags) && topic.tags.includes(tag)))
    .sort((a, b) => (b.pinned ? 1 : 0) - (a.pinned ? 1 : 0) || Number(b[key] || 0) - Number(a[key] || 0));
}

function forumResults(room, view) {
  const config = forumConfig(room);
  const matches = forumMatches(room, view);
  if (!matches.length) {
    const text = forumPosts(room).length ? 'Ничего не найдено. Измените запрос или фильтры.' : 'Тем пока нет. Создайте первую тему, чтобы начать обсуждение.';
    return `<p class="forum-empty">${text}</p>`;
  }
  const now = Date.now();
  const fresh = [];
  const old = [];
  for (const topic of matches) (forumIsOld(topic, config, now) ? old : fresh).push(topic);
  const gallery = config.layout === 'gallery';
  const list = (topics) => `<div class="forum-list${gallery ? ' is-gallery' : ''}">${topics.map((topic) => forumCard(topic, gallery)).join('')}</div>`;
  const shown = Math.min(matches.length, view.limit || forumCardStep);
  const drawnFresh = fresh.slice(0, shown);
  const drawnOld = old.slice(0, Math.max(0, shown - fresh.length));
  return (drawnFresh.length ? list(drawnFresh) : '')
    + (drawnOld.length ? `<h3 class="forum-archive-head">Старые темы</h3>${list(drawnOld)}` : '')
    + (shown < matches.length ? '<div class="forum-more" data-forum-more aria-hidden="true"></div>' : '');
}

// The next cards of the list, drawn in place; a focused card keeps the focus.
function forumShowMore(sentinel) {
  const room = forumOpenRoom();
  const results = sentinel.closest('.forum-results');
  if (!room || !results || !sentinel.isConnected) return;
  const view = forumView(room);
  const focused = results.contains(document.activeElement) ? document.activeElement.dataset.post : null;
  view.limit = (view.limit || forumCardStep) + forumCardStep;
  results.innerHTML = forumResults(room, view);
  hydrateForumImages(results);
  if (focused) [...results.querySelectorAll('[data-post]')].find((card) => card.dataset.post === focused)?.focus({ preventScroll: true });
}

function forumWatchMore() {
  watchListEnd('[data-forum-more]', forumShowMore);
}

function forumCard(topic, gallery) {
  const replies = Array.isArray(topic.replies) ? topic.replies.length : 0;
  const meta = (topic.pinned ? 'Закреплено · ' : '') + (topic.closed ? 'Закрыто · ' : '') + `Ответы: ${replies} · ${forumTime(topic.updated)}`;
  const copy = `<span class="forum-card-copy"><strong>${escapeHtml(topic.title)}</strong>`
    + `<span class="forum-card-body">${escapeHtml(topic.body)}</span>${forumChips(topic.tags)}<span class="forum-meta">${meta}</span></span>`;
  const hasImage = topic.image && topic.image.id;
  const cover = hasImage
    ? `<span class="forum-cover">${forumPreviewImage(topic.image)}</span>`
    : gallery ? `<span class="forum-cover">${icon('forum')}</span>` : '';
  return `<button type="button" data-forum-action="open" class="forum-post-card" data-post="${escapeHtml(topic.id)}">`
    + (gallery ? cover + copy : copy + cover) + '</button>';
}

// ---- actions ----

function handleForumAction(button, topicId) {
  const room = forumOpenRoom();
  if (!room) return;
  const view = forumView(room);
  const fromMenu = topicId !== undefined && topicId !== null;
  const topic = forumTopic(room, fromMenu ? topicId : view.post);
  const action = button.dataset.forumAction;
  let focusTarget = fromMenu ? null : button;
  if (action === 'new') return openDialog('forumNewPost', { id: room.id });
  if ((action === 'edit' || action === 'delete') && topic) {
    return openDialog(action === 'edit' ? 'forumEditPost' : 'forumDeletePost', { id: room.id, post: topic.id });
  }
  if (action === 'image') {
    if (topic && topic.image) openForumImage(topic.image);
    return;
  }
  if (action === 'open' || action === 'back') {
    view.post = action === 'open' ? button.dataset.post || null : null;
    focusTarget = null;
  } else if (action === 'filter') {
    view.limit = forumCardStep;
    const tag = button.dataset.tag;
    if (view.tags.has(tag)) view.tags.delete(tag);
    else view.tags.add(tag);
  } else if (action === 'pin' && topic) {
    const pinning = !topic.pinned;
    for (const other of forumPosts(room)) if (other) delete other.pinned;
    if (pinning) topic.pinned = true;
    forumReportSave(forumAudit(pinning ? 'Закрепление темы форума' : 'Открепление темы форума', topic.title));
  } else if (action === 'close' && topic) {
    topic.closed = !topic.closed;
    if (!topic.closed) topic.updated = Date.now();
    forumReportSave(forumAudit(topic.closed ? 'Закрытие темы форума' : 'Открытие темы форума', topic.title));
  } else if (action === 'react' && topic) {
    const reaction = forumConfig(room).reaction;
    if (!reaction) return;
    topic.reaction = topic.reaction === reaction ? '' : reaction;
    if (!forumSaveModel()) showNotice('Реакция действует до закрытия страницы');
  } else {
    return;
  }
  refreshForum(focusTarget);
}

function forumReportSave(saved) {
  if (!saved) showNotice('Изменения действуют до закрытия страницы');
}

function refreshForum(control) {
  const room = forumOpenRoom();
  const inner = concept.querySelector('.paper-inner');
  if (!room || !inner) return;
  const view = forumView(room);
  if (control && control.matches && control.matches('[data-forum-search]')) {
    const results = inner.querySelector('.forum-results');
    if (results) {
      results.innerHTML = forumResults(room, view);
      hydrateForumImages(results);
      return;
    }
  }
  const action = control && control.dataset ? control.dataset.forumAction : '';
  const inActions = Boolean(control && control.closest && control.closest('.forum-topic-actions'));
  const tag = control && control.dataset ? control.dataset.tag : '';
  inner.innerHTML = renderForum(room);
  hydrateForumImages(inner);
  const scope = inner.querySelector('.forum-view');
  let target = null;
  if (control && control.matches && control.matches('[data-forum-sort]')) target = scope.querySelector('[data-forum-sort]');
  else if (action === 'filter') target = [...scope.querySelectorAll('[data-forum-action="filter"]')].find((b) => b.dataset.tag === tag);
  else if (action === 'react') target = scope.querySelector('[data-forum-action="react"]');
  else if (inActions && (action === 'pin' || action === 'close')) {
    const box = scope.querySelector('.forum-topic-actions');
    if (box) {
      box.open = true;
      target = box.querySelector(`[data-forum-action="${action}"]`);
    }
  }
  if (!target) {
    const scroller = concept.querySelector('.paper-scroll');
    if (scroller) scroller.scrollTop = 0;
    target = scope.querySelector('button');
  }
  target?.focus({ preventScroll: true });
}

// ---- topic dialogs ----

function forumDialogRoom() {
  const room = adminRoom(dialogContext.id);
  return room && room.forum ? room : null;
}

function forumPostFields() {
  const room = forumDialogRoom();
  if (!room) return '';
  const config = forumConfig(room);
  const topic = dialogContext.type === 'forumEditPost' ? forumTopic(room, dialogContext.post) : null;
  const guidelines = config.guidelines
    ? `<div class="forum-guidelines forum-guidelines-box"><strong>Правила публикации</strong><p class="forum-body-text">${escapeHtml(config.guidelines)}</p></div>`
    : '';
  const title = input('Заголовок темы', `name="post-title" required data-max-chars="100" value="${escapeHtml(topic ? topic.title : '')}"${topic ? ' autofocus' : ''}`);
  const body = field('Первое сообщение', `<textarea name="post-body" rows="5" required data-max-chars="4000">${escapeHtml(topic ? topic.body : '')}</textarea>`);
  const current = topic && topic.image && topic.image.id
    ? `<div class="forum-image-current">${forumPreviewImage(topic.image)}</div>`
      + '<label class="field check"><input type="checkbox" name="remove-post-image"> Удалить изображение</label>'
    : '';
  const file = field('Изображение', '<input type="file" name="post-image" accept="image/png,image/jpeg,image/webp">');
  const chosen = new Set(topic && Array.isArray(topic.tags) ? topic.tags : []);
  const tags = config.tags.length
    ? `<fieldset class="forum-tag-picker"><legend>Теги${config.requireTag ? ' · выберите хотя бы один' : ''}</legend>`
      + config.tags.map((tag) => `<label class="field check"><input type="checkbox" name="post-tag" value="${escapeHtml(tag)}"${chosen.has(tag) ? ' checked' : ''}> ${escapeHtml(tag)}</label>`).join('')
      + '</fieldset>'
    : '';
  return guidelines + title + body + current + file + tags + '<p class="forum-error" role="alert" hidden></p>';
}

function forumDeleteFields() {
  return note('Тема и все ответы в ней будут удалены.') + '<p class="forum-error" role="alert" hidden></p>';
}

function forumFormError(form, text) {
  const line = form.querySelector('.forum-error');
  if (!line) return;
  line.textContent = text;
  line.hidden = false;
}

async function submitForumDialog(form) {
  if (form.dataset.saving) return;
  let room = forumDialogRoom();
  if (!room) return;
  const { type } = dialogContext;
  let posts = forumPosts(room, true);
  const view = forumView(room);
  if (type === 'forumDeletePost') {
    const at = posts.findIndex((topic) => topic && topic.id === dialogContext.post);
    if (at < 0) return;
    const [topic] = posts.splice(at, 1);
    if (!forumAudit('Удаление темы форума', topic.title)) {
      posts.splice(at, 0, topic);
      return forumFormError(form, 'Не удалось сохранить удаление.');
    }
    discardForumImage(topic.image);
    if (view.post === topic.id) view.post = null;
    forumReplyDrafts.delete(forumDraftKey(room, topic.id));
    closeDialog();
    render();
    return;
  }
  const data = new FormData(form);
  const title = String(data.get('post-title') || '').trim();
  const body = String(data.get('post-body') || '').trim();
  const config = forumConfig(room);
  const tags = data.getAll('post-tag').map(String).filter((tag) => config.tags.includes(tag));
  let editing = type === 'forumEditPost' ? forumTopic(room, dialogContext.post) : null;
  if (type === 'forumEditPost' && !editing) return;
  const now = Date.now();
  if (!title || !body) return forumFormError(form, 'Введите заголовок и текст темы.');
  if (config.requireTag && !tags.length) return forumFormError(form, 'Выберите хотя бы один тег.');
  const wait = editing ? 0 : forumWait(Number(config.postSlow), Number(room.forumLastPost), now);
  if (wait > 0) return forumFormError(form, `Следующую тему можно создать через ${wait} сек.`);
  const file = form.querySelector('[name="post-image"]')?.files?.[0];
  let image = null;
  if (file) {
    const submit = form.querySelector('[type="submit"]');
    if (submit) submit.disabled = true;
    form.dataset.saving = '1';
    try {
      image = await saveForumImage(file);
    } catch (error) {
      return forumFormError(form, forumErrorText(error));
    } finally {
      if (submit) submit.disabled = false;
      delete form.dataset.saving;
    }
    if (!dialog.open || !form.isConnected) {
      discardForumImage(image);
      return;
    }
    // While the image was stored another tab's model may have come in: the topic goes into the model as it is now.
    room = forumDialogRoom();
    posts = room ? forumPosts(room, true) : [];
    editing = room && editing ? forumTopic(room, editing.id) : null;
    if (!room || (type === 'forumEditPost' && !editing)) {
      discardForumImage(image);
      return;
    }
  }
  const topic = editing || { id: adminId(), author: ownProfile.name, created: now, updated: now, replies: [] };
  const before = { title: topic.title, body: topic.body, tags: topic.tags, image: topic.image };
  const lastPost = room.forumLastPost;
  topic.title = title;
  topic.body = body;
  topic.tags = tags;
  topic.image = image || (data.get('remove-post-image') ? null : before.image || null);
  if (!editing) {
    posts.push(topic);
    room.forumLastPost = now;
  }
  if (!forumAudit(editing ? 'Редактирование темы форума' : 'Создание темы форума', title)) {
    if (editing) Object.assign(topic, before);
    else {
      posts.splice(posts.indexOf(topic), 1);
      // Put the earlier time back: dropping it would switch the slow mode off.
      if (lastPost === undefined) delete room.forumLastPost;
      else room.forumLastPost = lastPost;
    }
    discardForumImage(image);
    return forumFormError(form, 'Не удалось сохранить тему. Проверь свободное место.');
  }
  if (before.image && before.image.id && (!topic.image || topic.image.id !== before.image.id)) discardForumImage(before.image);
  view.post = topic.id;
  closeDialog();
  render();
  concept.querySelector('.forum-view button')?.focus({ preventScroll: true });
}

// Our own refusals are Russian sentences; a browser's own error text is not shown as is.
function forumErrorText(error) {
  return error && error.forumText ? error.message : forumImageFallback;
}

function forumFailure(text) {
  const error = new Error(text);
  error.forumText = true;
  return error;
}

function sendForumReply(form) {
  const room = forumOpenRoom();
  if (!room) return;
  const topic = forumTopic(room, forumView(room).post);
  if (!topic || topic.closed) return;
  const body = String(new FormData(form).get('reply') || '').trim();
  if (!body) return forumFormError(form, 'Введите текст ответа.');
  if (!Array.isArray(topic.replies)) topic.replies = [];
  const now = Date.now();
  const last = topic.replies.length ? Number(topic.replies[topic.replies.length - 1].time) : NaN;
  const wait = forumWait(Number(forumConfig(room).replySlow), last, now);
  if (wait > 0) return forumFormError(form, `Следующий ответ можно отправить через ${wait} сек.`);
  topic.replies.push({ body, time: now, author: ownProfile.name });
  topic.updated = now;
  forumReplyDrafts.delete(forumDraftKey(room, topic.id));
  if (!forumSaveModel()) showNotice('Ответ действует до закрытия страницы');
  refreshForum();
  const field = concept.querySelector('.forum-reply-form textarea');
  if (field) {
    field.scrollIntoView({ block: 'nearest' });
    field.focus({ preventScroll: true });
  }
}

// ---- forum settings in the channel dialog ----

function forumOverview(room) {
  const config = forumConfig(room);
  const pairs = (list) => list.map(([value, label]) => [String(value), label]);
  return field('Правила публикации', `<textarea name="forum-guidelines" rows="4" data-max-chars="1024" placeholder="Объясните, какие темы можно публиковать">${escapeHtml(config.guidelines)}</textarea>`)
    + input('Теги (через запятую)', `name="forum-tags" data-max-chars="400" value="${escapeHtml(config.tags.join(', '))}"`)
    + `<label class="field check"><input type="checkbox" name="forum-require-tag"${config.requireTag ? ' checked' : ''}> Требовать хотя бы один тег</label>`
    + adminSelect('Вид по умолчанию', 'forum-layout', [['list', 'Список'], ['gallery', 'Галерея']], config.layout)
    + adminSelect('Сортировка по умолчанию', 'forum-sort', [['activity', 'Последняя активность'], ['new', 'Сначала новые']], config.sort)
    + adminSelect('Скрывать неактивные темы через', 'forum-archive', pairs(forumArchiveChoices), String(config.archive))
    + adminSelect('Реакция по умолчанию', 'forum-reaction', [['', 'Без реакции'], ...forumReactions.map((emoji) => [emoji, emoji])], config.reaction)
    + adminSelect('Интервал между новыми темами', 'forum-post-slow', pairs(forumSlowChoices), String(config.postSlow))
    + adminSelect('Интервал между ответами в теме', 'forum-reply-slow', pairs(forumSlowChoices), String(config.replySlow));
}

// Tags equal without regard to case are one tag: its first place, its last spelling.
function forumParseTags(text) {
  const merged = new Map();
  for (const part of String(text).split(',')) {
    const tag = part.trim();
    if (!tag) continue;
    merged.set(forumLower(tag), tag);
  }
  return [...merged.values()];
}

function forumChoice(value, choices, fallback) {
  const number = Number(value);
  return choices.some(([choice]) => choice === number) ? number : fallback;
}

function saveForumOverview(room, data, form) {
  const read = (name) => (data && typeof data.get === 'function' ? data.get(name) : data ? data[name] : null);
  const tags = forumParseTags(read('forum-tags') || '');
  const requireTag = Boolean(read('forum-require-tag'));
  const tagField = form ? form.querySelector('[name="forum-tags"]') : null;
  if (tags.length > 20 || tags.some((tag) => Array.from(tag).length > 24) || (requireTag && !tags.length)) {
    if (tagField) {
      tagField.setCustomValidity(forumTagRule);
      tagField.reportValidity();
    }
    return false;
  }
  const layout = read('forum-layout') === 'gallery' ? 'gallery' : 'list';
  const sort = read('forum-sort') === 'new' ? 'new' : 'activity';
  const reaction = forumReactions.includes(read('forum-reaction')) ? read('forum-reaction') : '';
  room.forumSettings = {
    guidelines: Array.from(String(read('forum-guidelines') || '').trim()).slice(0, 1024).join(''),
    tags,
    requireTag,
    layout,
    sort,
    archive: forumChoice(read('forum-archive'), forumArchiveChoices, forumDefaults.archive),
    reaction,
    postSlow: forumChoice(read('forum-post-slow'), forumSlowChoices, 0),
    replySlow: forumChoice(read('forum-reply-slow'), forumSlowChoices, 0),
  };
  const spelling = new Map(tags.map((tag) => [forumLower(tag), tag]));
  const respell = (list) => [...new Set((Array.isArray(list) ? list : []).map((tag) => spelling.get(forumLower(tag))).filter(Boolean))];
  for (const topic of forumPosts(room)) if (topic) topic.tags = respell(topic.tags);
  const view = forumView(room);
  view.tags = new Set(respell([...view.tags]));
  view.sort = null;
  return true;
}

// ---- topic menu ----

function forumTopicMenu() {
  return document.getElementById('forum-topic-menu');
}

function openForumTopicMenu(anchor, event) {
  const room = forumOpenRoom();
  const menu = forumTopicMenu();
  const id = anchor.dataset.post || anchor.dataset.forumTopic;
  const topic = room ? forumTopic(room, id) : null;
  if (!menu || !topic) return;
  closeLiveMemberContext();
  forumMenuTopic = topic.id;
  forumMenuAnchor = anchor;
  menu.innerHTML = forumAction('edit', 'Редактировать тему', '', '')
    + forumAction('pin', topic.pinned ? 'Открепить тему' : 'Закрепить тему', '', '')
    + forumAction('close', topic.closed ? 'Открыть тему' : 'Закрыть тему', '', '')
    + '<hr>' + forumAction('delete', 'Удалить тему', '', 'forum-danger');
  showLocalMenu(menu, anchor, event);
}

function closeForumTopicMenu(returnFocus = false) {
  hideMenu(forumTopicMenu());
  const anchor = forumMenuAnchor;
  forumMenuTopic = null;
  forumMenuAnchor = null;
  if (returnFocus && anchor && anchor.isConnected) anchor.focus({ preventScroll: true });
}

// ---- image store ----

function openForumImageDatabase() {
  if (forumImageDatabase) return forumImageDatabase;
  const pending = new Promise((resolve, reject) => {
    const request = indexedDB.open('marovale-forum-media', 1);
    request.onupgradeneeded = () => {
      if (!request.result.objectStoreNames.contains('images')) request.result.createObjectStore('images');
    };
    request.onsuccess = () => {
      const db = request.result;
      db.onversionchange = () => {
        db.close();
        if (forumImageDatabase === pending) forumImageDatabase = null;
      };
      resolve(db);
    };
    request.onerror = () => reject(request.error || forumFailure(forumImageFallback));
  });
  forumImageDatabase = pending;
  pending.catch(() => {
    if (forumImageDatabase === pending) forumImageDatabase = null;
  });
  return pending;
}

async function forumImageStore(mode, operation) {
  const db = await openForumImageDatabase();
  return new Promise((resolve, reject) => {
    const transaction = db.transaction('images', mode);
    const request = operation(transaction.objectStore('images'));
    transaction.oncomplete = () => resolve(request ? request.result : undefined);
    transaction.onabort = () => reject(transaction.error || forumFailure(forumImageFallback));
  });
}

async function forumEncode(bitmap, limit) {
  const scale = Math.min(1, limit / Math.max(bitmap.width, bitmap.height));
  const canvas = document.createElement('canvas');
  canvas.width = Math.max(1, Math.round(bitmap.width * scale));
  canvas.height = Math.max(1, Math.round(bitmap.height * scale));
  canvas.getContext('2d').drawImage(bitmap, 0, 0, canvas.width, canvas.height);
  const blob = await new Promise((resolve) => canvas.toBlob(resolve, 'image/webp', 0.84));
  if (!blob) throw forumFailure('Не удалось подготовить изображение.');
  return blob;
}

async function saveForumImage(file) {
  if (!file || !forumImageTypes.includes(file.type) || file.size > 8 * 1024 * 1024) {
    throw forumFailure('Выбери PNG, JPEG или WebP размером до 8 МБ.');
  }
  let bitmap;
  try {
    bitmap = await createImageBitmap(file);
  } catch {
    throw forumFailure('Не удалось прочитать изображение.');
  }
  let full;
  let preview;
  try {
    [full, preview] = await Promise.all([forumEncode(bitmap, 1600), forumEncode(bitmap, 480)]);
  } finally {
    bitmap.close();
  }
  const id = adminId();
  await forumImageStore('readwrite', (store) => store.put({ full, preview }, id));
  return { id, name: file.name };
}

function discardForumImage(image) {
  if (!image || !image.id) return;
  const cached = forumPreviewUrls.get(image.id);
  forumPreviewUrls.delete(image.id);
  if (cached) cached.then((url) => url && URL.revokeObjectURL(url), () => {});
  forumImageStore('readwrite', (store) => store.delete(image.id)).catch(() => {});
}

function forumPreviewUrl(id) {
  if (forumPreviewUrls.has(id)) return forumPreviewUrls.get(id);
  const pending = forumImageStore('readonly', (store) => store.get(id))
    .then((record) => (record && record.preview instanceof Blob ? URL.createObjectURL(record.preview) : null));
  forumPreviewUrls.set(id, pending);
  pending.catch(() => {
    if (forumPreviewUrls.get(id) === pending) forumPreviewUrls.delete(id);
  });
  return pending;
}

function forumPreviewImage(image) {
  return `<img data-forum-preview="${escapeHtml(image.id)}" alt="" decoding="async" hidden>`;
}

function hydrateForumImages(root = concept) {
  if (!root) return;
  for (const img of root.querySelectorAll('img[data-forum-preview]:not([src])')) {
    forumPreviewUrl(img.dataset.forumPreview).then((url) => {
      if (!url || !img.isConnected) return;
      img.src = url;
      img.hidden = false;
      img.parentElement?.classList.add('has-image');
    }, () => {});
  }
}

function forumViewer() {
  return document.getElementById('forum-image-viewer');
}

async function openForumImage(image) {
  const ticket = ++forumViewerRequest;
  const viewer = forumViewer();
  try {
    const record = await forumImageStore('readonly', (store) => store.get(image.id));
    if (ticket !== forumViewerRequest) return;
    if (!record || !(record.full instanceof Blob) || !viewer) throw new Error('missing');
    forumReleaseViewerImage();
    const img = viewer.querySelector('img');
    forumViewerUrl = URL.createObjectURL(record.full);
    img.alt = image.name || '';
    img.src = forumViewerUrl;
    if (!viewer.open) viewer.showModal();
  } catch {
    if (ticket === forumViewerRequest) showNotice('Изображение недоступно');
  }
}

function forumReleaseViewerImage() {
  const img = forumViewer()?.querySelector('img');
  if (img) img.removeAttribute('src');
  if (forumViewerUrl) URL.revokeObjectURL(forumViewerUrl);
  forumViewerUrl = null;
}

function closeForumImage() {
  forumViewerRequest += 1;
  forumReleaseViewerImage();
  const viewer = forumViewer();
  if (viewer && viewer.open) viewer.close();
}

// ---- listeners ----

function onForumClick(event) {
  const button = event.target.closest('[data-forum-action]');
  if (button && concept.contains(button)) handleForumAction(button);
}

function onForumInput(event) {
  const target = event.target;
  const room = forumOpenRoom();
  if (!room || !(target instanceof Element)) return;
  const view = forumView(room);
  if (target.matches('[data-forum-search]')) {
    view.query = target.value;
    view.limit = forumCardStep;
    refreshForum(target);
  } else if (target.matches('.forum-reply-form textarea') && view.post) {
    forumReplyDrafts.set(forumDraftKey(room, view.post), target.value);
  }
}

function onForumChange(event) {
  const room = forumOpenRoom();
  if (!room || !event.target.matches || !event.target.matches('[data-forum-sort]')) return;
  const view = forumView(room);
  view.sort = event.target.value === 'new' ? 'new' : 'activity';
  view.limit = forumCardStep;
  refreshForum(event.target);
}

function onForumContextMenu(event) {
  const anchor = event.target.closest('.forum-post-card[data-post], article[data-forum-topic]');
  if (!anchor || !concept.contains(anchor) || !forumOpenRoom()) return;
  event.preventDefault();
  openForumTopicMenu(anchor, event);
}

function onForumPointerDown(event) {
  const menu = forumTopicMenu();
  if (menu && !menu.hidden && !menu.contains(event.target)) closeForumTopicMenu();
}

function onForumKeyDown(event) {
  const menu = forumTopicMenu();
  if (event.key !== 'Escape' || !menu || menu.hidden) return;
  event.preventDefault();
  event.stopImmediatePropagation();
  closeForumTopicMenu(true);
}

concept.addEventListener('click', onForumClick);
concept.addEventListener('input', onForumInput);
concept.addEventListener('change', onForumChange);
concept.addEventListener('contextmenu', onForumContextMenu);
concept.addEventListener('scroll', (event) => {
  if (personScrolled(event)) closeForumTopicMenu();
}, true);
document.addEventListener('pointerdown', onForumPointerDown, true);
document.addEventListener('keydown', onForumKeyDown, true);
window.addEventListener('resize', () => closeForumTopicMenu());
forumTopicMenu()?.addEventListener('click', (event) => {
  const item = event.target.closest('[data-forum-action]');
  if (!item) return;
  const topic = forumMenuTopic;
  closeForumTopicMenu();
  if (topic) handleForumAction(item, topic);
});
forumViewer()?.addEventListener('click', (event) => {
  if (event.target === forumViewer() || event.target.closest('.forum-viewer-close')) closeForumImage();
});
// The page script also runs outside a browser for its rule tests, where there is no observer.
if (typeof MutationObserver === 'function') new MutationObserver(forumWatchMore).observe(concept, { childList: true, subtree: true });
// A refused tag list is marked until the next change of any forum setting.
dialog.addEventListener('input', (event) => {
  if (!String(event.target.name || '').startsWith('forum-')) return;
  event.target.form?.querySelector('[name="forum-tags"]')?.setCustomValidity('');
});
forumViewer()?.addEventListener('close', () => {
  forumViewerRequest += 1;
  forumReleaseViewerImage();
});
