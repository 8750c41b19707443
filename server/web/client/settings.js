// settings.js: the server settings window: its sections, the local settings stored in the channel
// model's entry, the audit log, invites, uploads, the template and the reset.
// Calls: escapeHtml, icon, iconButton, showNotice, saveProfileData, loadProfileData, copyPublicId,
// openDialog, closeDialog, render, settings, dialog, dialogContext, state, countNoun
// (core); serverWithProfile, serverAvatar (shell); adminServers, adminServer, adminStorageKey, adminId
// (admin); liveDirectory, liveDirectoryReady, liveRolesPage, liveMembersPage, previewLiveRole,
// customLiveRoles, memberNouns, drawLiveRowLists, filterLiveRows (members); ownProfile (profiles); forgetServerMessages (messages);
// forgetServerVoiceStatuses (voice).

let serverSettingsActive = false;
let settingsSection = 'profile';

const serverSettingsSections = [
  ['Сервер', 'profile', 'Профиль сервера', 'gear'],
  ['Сервер', 'tag', 'Тег сервера', 'hash'],
  ['Реакции', 'emoji', 'Эмодзи', 'smile'],
  ['Реакции', 'stickers', 'Стикеры', 'star'],
  ['Реакции', 'sounds', 'Звуковая панель', 'speaker'],
  ['Люди', 'members', 'Участники', 'users'],
  ['Люди', 'roles', 'Роли', 'shield'],
  ['Люди', 'invites', 'Приглашения', 'userPlus'],
  ['Люди', 'access', 'Доступ', 'lock'],
  ['Приложения', 'integrations', 'Интеграции', 'bolt'],
  ['Модерация', 'safety', 'Настройка безопасности', 'shield'],
  ['Модерация', 'audit', 'Журнал аудита', 'list'],
  ['Модерация', 'bans', 'Баны', 'close'],
  ['Модерация', 'automod', 'Автомод', 'bell'],
  ['', 'template', 'Шаблон сервера', 'copyAccess'],
  ['', 'delete', 'Удалить сервер', 'trash'],
];
const serverSettingsSubmits = {
  profile: 'Сохранить', tag: 'Сохранить', access: 'Сохранить', safety: 'Сохранить', automod: 'Сохранить',
  emoji: 'Загрузить', stickers: 'Загрузить', sounds: 'Загрузить',
  template: 'Создать или обновить шаблон', delete: 'Сбросить сервер',
};
const serverBanners = ['#7752aa', '#bd4685', '#cb454d', '#ca722d', '#d8ab36', '#643d83', '#2389bd', '#249c91', '#527722', '#494a50'];
const serverTagIcons = [['⚡', '⚡ Молния'], ['★', '★ Звезда'], ['◆', '◆ Ромб'], ['🔥', '🔥 Огонь']];
const serverAuditLimit = 150;
const serverMediaLimit = 12;
const serverFileLimit = 524288;
const serverImageTypes = ['image/png', 'image/jpeg', 'image/webp'];
const serverAudioTypes = ['audio/mpeg', 'audio/wav', 'audio/x-wav', 'audio/ogg'];
const serverInviteBase = 'https://marovale.invalid/invite/';
const serverInviteLifetimes = [['30 минут', 30], ['1 час', 60], ['6 часов', 360], ['12 часов', 720], ['1 день', 1440],
  ['7 дней', 10080], ['30 дней', 43200], ['Никогда', null]];
const serverInviteUses = ['Без ограничения', '1', '5', '10', '25', '50', '100'];
const serverFileError = 'Выберите файл поддерживаемого формата до 512 КБ.';
const serverUploadRefused = 'Файл не поместился в хранилище браузера и не сохранён.';
let serverAudio = null;

// ---- Model access ----

function serverSettingsData() {
  const entry = adminServer();
  if (!entry.settings || typeof entry.settings !== 'object') entry.settings = {};
  return entry.settings;
}

function serverSection(id = settingsSection) {
  return serverSettingsSections.find((section) => section[1] === id) || serverSettingsSections[0];
}

function recordServerAction(kind, detail) {
  const entry = adminServer();
  if (!Array.isArray(entry.audit)) entry.audit = [];
  entry.audit.unshift({ kind, detail, time: Date.now(), actor: ownProfile.name });
  if (entry.audit.length > serverAuditLimit) entry.audit.length = serverAuditLimit;
}

function storeServerModel() {
  return saveProfileData(adminStorageKey, adminServers);
}

function storeServerSettings(kind, detail) {
  recordServerAction(kind, detail);
  const stored = storeServerModel();
  render();
  showNotice(stored ? 'Изменения сохранены' : 'Изменения действуют до закрытия страницы');
  return stored;
}

// An upload that does not fit in storage would make every later save of the model fail, channels
// included: take it back out and store the rest again.
function storeServerUpload(kind, detail, undo) {
  recordServerAction(kind, detail);
  if (storeServerModel()) {
    render();
    showNotice('Изменения сохранены');
    return true;
  }
  undo();
  storeServerModel();
  render();
  return false;
}

// ---- Markup helpers ----

// `nothing` is the line shown when the query hides every row: a search of people says "Никого".
function serverFilter(label, nothing = 'Ничего не нашли.') {
  return `<label class="field server-filter"><span class="sr-only">${label}</span><input type="search" data-settings-search data-settings-nothing="${nothing}" placeholder="${label}" aria-label="${label}"></label>`;
}

// The text a row's search matches, when that is less than everything the row shows (its buttons,
// a disclosure full of other names). Fields are joined by line breaks, which no query holds.
function serverSearchText(parts) {
  return ` data-search-text="${escapeHtml(parts.join('\n').toLowerCase())}"`;
}

function serverRows(rows, empty) {
  return rows.length ? `<div class="server-rows">${rows.join('')}</div>` : `<p class="server-empty">${empty}</p>`;
}

function serverRow(title, description, actions, image = '') {
  return `<div class="server-row" data-settings-search-row>${image}<div class="server-row-text"><b>${title}</b><small>${description}</small></div><div class="server-row-actions">${actions}</div></div>`;
}

function serverBtn(label, action, value = '', className = 'secondary') {
  return `<button type="button" class="${className}" data-server-setting-action="${action}" data-value="${escapeHtml(String(value))}">${label}</button>`;
}

function serverInput(label, name, value = '', attributes = '') {
  return `<label class="field"><span>${label}</span><input name="${name}" value="${escapeHtml(String(value ?? ''))}" ${attributes}></label>`;
}

function serverText(label, name, value = '', attributes = '') {
  return `<label class="field"><span>${label}</span><textarea name="${name}" rows="4" ${attributes}>${escapeHtml(String(value ?? ''))}</textarea></label>`;
}

function serverToggle(label, name, checked) {
  return `<label class="server-toggle"><input type="checkbox" name="${name}"${checked ? ' checked' : ''}><span>${label}</span></label>`;
}

function serverChoice(label, name, pairs, chosen) {
  return `<label class="field"><span>${label}</span><select name="${name}">${pairs.map(([value, text]) => `<option value="${escapeHtml(value)}"${value === chosen ? ' selected' : ''}>${text}</option>`).join('')}</select></label>`;
}

function serverTagMarkup() {
  const tag = adminServers[state.server]?.settings?.tag;
  if (!tag || !tag.name) return '';
  const color = /^#[0-9a-f]{6}$/i.test(tag.color || '') ? tag.color : '#8d82f6';
  return `<span class="server-tag" style="--tag-color:${color}">${escapeHtml(tag.icon || '⚡')} <bdi>${escapeHtml(tag.name)}</bdi></span>`;
}

function serverMemberCount() {
  return liveDirectoryReady ? String(liveDirectory.members.length) : '—';
}

// The texts drawn from the directory on the profile section, by their `data-server-count` name.
const serverCounts = {
  members: serverMemberCount,
  roles: () => (liveDirectoryReady ? String(customLiveRoles().length) : '—'),
  card: () => (liveDirectoryReady ? countNoun(liveDirectory.members.length, memberNouns) : '— участников'),
};

// The directory may answer after the section was drawn, and later answers may change the counts: they are
// written in place, so that nothing the person is typing in the form is drawn over.
function refreshServerCounts() {
  for (const node of dialog.querySelectorAll('[data-server-count]')) {
    const text = serverCounts[node.dataset.serverCount]();
    if (node.textContent !== text) node.textContent = text;
  }
}

// ---- Window ----

function openServerSettings(section = 'profile') {
  serverSettingsActive = true;
  settingsSection = section;
  openDialog('adminServerSettings');
  revealServerSection();
  dialog.querySelector('.server-settings-nav [aria-current="page"]')?.focus({ preventScroll: true });
}

function serverSettingsNav() {
  const server = serverWithProfile(state.server);
  let group = null;
  const parts = [];
  for (const [label, id, title, name] of serverSettingsSections) {
    if (label !== group) {
      if (group !== null) parts.push('</div>');
      parts.push(`<div class="server-settings-group">${label ? `<small>${label}</small>` : ''}`);
      group = label;
    }
    parts.push(`<button type="button" data-server-setting-action="section" data-value="${id}" aria-current="${id === settingsSection ? 'page' : 'false'}">${icon(name)}<span>${title}</span></button>`);
  }
  parts.push('</div>');
  return `<nav class="server-settings-nav" aria-label="Разделы настроек сервера">
    <div class="server-settings-brand"><span class="crest">${serverAvatar(server)}</span><span><b>${escapeHtml(server.name)}</b><small>Управление сервером</small></span></div>
    ${parts.join('')}</nav>`;
}

function serverShortcuts() {
  const invites = String((adminServer().invites || []).length);
  return `<div class="server-shortcuts">${['members', 'roles', 'invites'].map((id) => {
    const [, , title, name] = serverSection(id);
    const count = id === 'invites' ? `<b>${invites}</b>` : `<b data-server-count="${id}">${serverCounts[id]()}</b>`;
    return `<button type="button" class="server-shortcut" data-server-setting-action="section" data-value="${id}">${icon(name)}<span>${title}</span>${count}</button>`;
  }).join('')}</div>`;
}

function renderServerSettings() {
  dialogContext = { type: 'adminServerSettings' };
  dialog.classList.add('server-settings-window');
  const [, id, title] = serverSection();
  const submit = serverSettingsSubmits[id];
  const danger = id === 'delete' ? 'danger' : 'primary';
  dialog.innerHTML = `<div class="server-settings-shell">${serverSettingsNav()}
    <section class="server-settings-content">
      <div class="server-settings-top"><span class="server-settings-crumb">${icon('gear')}Настройки сервера</span>${iconButton('close', 'Закрыть настройки', 'closeDialog')}</div>
      <h2 id="dialog-title">${title}</h2>
      ${id === 'profile' ? serverShortcuts() : ''}
      <form class="server-settings-form" data-section="${id}" novalidate>
        ${serverSectionFields(id)}
        <p class="server-settings-error" data-settings-error role="alert" hidden></p>
        ${submit ? `<div class="server-settings-submit"><button type="submit" class="${danger}">${submit}</button></div>` : ''}
      </form>
    </section></div>`;
  previewLiveRole();
  drawLiveRowLists();
  revealServerSection();
}

// A change saved from the middle of a section is shown by drawing the section again: the person keeps their place
// in it and the queries of its search fields; `after` puts back what the caller kept of its own.
function redrawServerSettings(after = () => {}) {
  const top = dialog.querySelector('.server-settings-content')?.scrollTop ?? 0;
  const queries = new Map([...dialog.querySelectorAll('[data-settings-search]')].map((field) => [field.placeholder, field.value]));
  renderServerSettings();
  for (const field of dialog.querySelectorAll('[data-settings-search]')) {
    const query = queries.get(field.placeholder);
    if (!query) continue;
    field.value = query;
    filterServerRows(field);
  }
  after();
  const content = dialog.querySelector('.server-settings-content');
  if (content) content.scrollTop = top;
}

// On a narrow screen the navigation is one scrolling row: the open section stays in view.
function revealServerSection() {
  if (!dialog.open || !matchMedia('(max-width: 600px)').matches) return;
  dialog.querySelector('.server-settings-nav [aria-current="page"]')?.scrollIntoView({ block: 'nearest', inline: 'nearest' });
}

function showServerSection(id) {
  settingsSection = id;
  if (dialogContext.type !== 'adminServerSettings') dialogContext = { type: 'adminServerSettings' };
  renderServerSettings();
  dialog.querySelector(`.server-settings-nav [data-value="${id}"]`)?.focus();
}

function serverSectionFields(id) {
  const data = serverSettingsData();
  switch (id) {
    case 'profile': return serverProfileFields(data.profile || {});
    case 'tag': return serverTagFields(data.tag || {});
    case 'emoji': case 'stickers': case 'sounds': return serverMediaFields(id);
    case 'members': return liveMembersPage();
    case 'roles': return liveRolesPage();
    case 'invites': return serverInviteList();
    case 'access': return serverAccessFields(data.access || {});
    case 'integrations': return `<p>Условия внешней проверки настраиваются в привязанных ролях.</p><p class="server-empty">Привязанных ролей пока нет</p>${serverBtn('Открыть роли', 'section', 'roles')}`;
    case 'safety': return serverSafetyFields(data.safety || {});
    case 'audit': return serverAuditList();
    case 'bans': return serverBanList();
    case 'automod': return serverAutoModFields(data.automod || {});
    case 'template': return serverTemplateFields(data.template);
    case 'delete': return `<p>Удаление демосервера сбрасывает его локальные настройки, роли, каналы, приглашения и переписку. Сервер можно заново открыть из списка.</p>${serverInput('Введите название сервера для подтверждения', 'delete-confirm', '', 'required autocomplete="off"')}`;
    default: return '';
  }
}

// ---- Sections ----

function serverBannerColor(value) {
  return serverBanners.includes(value) ? value : serverBanners[0];
}

function serverProfileFields(profile) {
  const server = serverWithProfile(state.server);
  const banner = serverBannerColor(profile.banner);
  const swatches = serverBanners.map((color, index) => `<label class="server-swatch" title="Цвет ${index + 1}" style="--swatch:${color}"><input type="radio" name="server-banner" value="${color}" aria-label="Цвет баннера ${index + 1}"${color === banner ? ' checked' : ''}></label>`).join('');
  // The page always shows the server's own name and icon, set once at setup: fields for them here
  // would report a change that nothing ever shows.
  return `<div class="server-profile-grid"><div class="server-profile-fields">
    <div class="field server-identity"><span>Имя и значок</span>
      <div class="server-identity-box"><span class="crest">${serverAvatar(server)}</span><b>${escapeHtml(server.name)}</b></div>
      <small>Имя и значок задаются при создании сервера.</small></div>
    ${serverText('Описание', 'server-description', profile.description || '', 'data-max-chars="250"')}
    <fieldset class="field server-banners"><legend>Баннер</legend><div class="server-swatches">${swatches}</div></fieldset>
  </div>
  <article class="server-profile-card" data-server-card>
    <div class="server-profile-cover" data-server-cover style="background:${banner}"></div>
    <span class="crest">${serverAvatar(server)}</span>
    <b data-server-card-name>${escapeHtml(server.name)}</b>
    <small data-server-count="card">${serverCounts.card()}</small>
    <p data-server-card-description>${escapeHtml(profile.description || '')}</p>
  </article></div>`;
}

function serverTagFields(tag) {
  return `${serverInput('Тег до четырёх символов', 'tag-name', tag.name || '', 'data-max-chars="4"')}
    ${serverChoice('Значок', 'tag-icon', serverTagIcons, tag.icon || '⚡')}
    <label class="field"><span>Цвет</span><input type="color" name="tag-color" value="${/^#[0-9a-f]{6}$/i.test(tag.color || '') ? tag.color : '#8d82f6'}"></label>`;
}

function serverMediaList(id) {
  const media = serverSettingsData().media || {};
  return Array.isArray(media[id]) ? media[id] : [];
}

function serverMediaFields(id) {
  const sounds = id === 'sounds';
  const rows = serverMediaList(id).map((item) => {
    const preview = sounds ? `<span class="server-media-icon">${icon('speaker')}</span>` : `<img class="server-media-preview" alt="" src="${escapeHtml(item.src)}">`;
    const actions = (sounds ? serverBtn('Воспроизвести', 'media-play', item.id) : '') + serverBtn('Удалить', 'media-remove', item.id, 'danger');
    return serverRow(escapeHtml(item.name), escapeHtml(item.author || ''), actions, preview);
  });
  return `<label class="field"><span>${sounds ? 'Загрузить звук' : 'Загрузить изображение'}</span><input type="file" name="media-file" required accept="${sounds ? 'audio/mpeg,audio/wav,audio/ogg' : 'image/png,image/jpeg,image/webp,image/gif'}"></label>
    ${serverInput('Название', 'media-name', '', 'data-max-chars="32"')}
    ${serverRows(rows, 'Файлов пока нет')}`;
}

function serverInviteList() {
  const entry = adminServer();
  const now = Date.now();
  const rows = (entry.invites || []).filter((invite) => invite.expires === null || invite.expires > now).map((invite) => {
    const parts = [`<bdi>${escapeHtml(invite.author || '')}</bdi> · 0 / ` + escapeHtml(invite.uses || ''),
      invite.expires === null ? 'Бессрочно' : new Date(invite.expires).toLocaleString('ru-RU')];
    let line = parts.join(' · ');
    if (invite.temporary) line += ' · Временное членство';
    if (invite.roles?.length) line += ' · ' + invite.roles.map((name) => `<bdi>${escapeHtml(name)}</bdi>`).join(', ');
    return serverRow(escapeHtml(invite.code), line,
      serverBtn('Копировать', 'invite-copy', invite.code) + serverBtn('Отозвать', 'invite-remove', invite.code, 'danger'));
  });
  const paused = serverSettingsData().invitesPaused === true;
  return `<div class="server-actions">${serverBtn(paused ? 'Возобновить приглашения' : 'Приостановить приглашения', 'invite-pause')}${paused ? '' : serverBtn('Создать ссылку', 'invite-new', '', 'primary')}</div>
    ${serverRows(rows, 'Активных приглашений пока нет')}`;
}

function serverAccessFields(access) {
  return `${serverChoice('Как присоединиться', 'access-mode', [['invite', 'Только по приглашению'], ['application', 'По заявке'], ['public', 'Публичный']], access.mode || 'invite')}
    ${serverToggle('Сервер с возрастным ограничением', 'age-limit', access.ageLimit === true)}
    ${serverToggle('Требовать принятия правил', 'rules-required', access.required === true)}
    ${serverText('Правила · по одному на строку', 'access-rules', access.rules || '', 'data-max-chars="2500"')}`;
}

function serverSafetyFields(safety) {
  return `${serverChoice('Уровень проверки', 'verify', [['none', 'Без проверки'], ['email', 'Подтверждённая почта'], ['medium', 'Возраст аккаунта от 5 минут'], ['high', 'На сервере от 10 минут'], ['phone', 'Подтверждённый телефон']], safety.verify || 'none')}
    ${serverToggle('Требовать 2FA для модераторов', 'moderator-2fa', safety.twoFactor === true)}
    ${serverToggle('Исключение участников только администраторами', 'admin-kick', safety.adminKick === true)}
    ${serverChoice('Фильтр нежелательного контента', 'content-filter', [['none', 'Не фильтровать'], ['unassigned', 'Для участников без ролей'], ['all', 'Для всех участников']], safety.filter || 'none')}
    ${serverToggle('Оповещения об активности', 'activity-alerts', safety.alerts === true)}`;
}

function serverAuditList() {
  const audit = adminServer().audit || [];
  const distinct = (key) => [...new Set(audit.map((entry) => String(entry[key] ?? '')))];
  const filter = (label, name, values) => `<label class="field"><span>${label}</span><select name="${name}" data-audit-filter="${name === 'audit-actor' ? 'actor' : 'kind'}"><option value="">Все</option>${values.map((value) => `<option value="${escapeHtml(value)}">${escapeHtml(value)}</option>`).join('')}</select></label>`;
  const rows = audit.map((entry) => `<div class="server-row server-audit-row" data-audit-actor="${escapeHtml(String(entry.actor ?? ''))}" data-audit-kind="${escapeHtml(String(entry.kind ?? ''))}">
      <div class="server-row-text"><b>${escapeHtml(String(entry.kind ?? ''))}</b><small><bdi>${escapeHtml(String(entry.actor ?? ''))}</bdi> · ${new Date(entry.time).toLocaleString('ru-RU')}</small><span>${escapeHtml(String(entry.detail ?? ''))}</span></div></div>`);
  return `<div class="server-audit-filters">${filter('Пользователь', 'audit-actor', distinct('actor'))}${filter('Действие', 'audit-kind', distinct('kind'))}</div>
    ${serverRows(rows, 'В журнале пока нет записей')}`;
}

function serverBanList() {
  const bans = adminServer().bans && typeof adminServer().bans === 'object' ? Object.entries(adminServer().bans) : [];
  const rows = bans.map(([id, ban]) => serverRow(escapeHtml(String(ban?.name ?? id)), escapeHtml(String(id)), serverBtn('Разбанить', 'unban', id)));
  return serverFilter('Поиск по имени или ID', 'Никого не нашли.') + serverRows(rows, 'Список банов пуст');
}

function serverAutoModFields(automod) {
  return `${serverToggle('Блокировать сообщения по ключевым словам', 'automod-on', automod.enabled === true)}
    ${serverText('Ключевые слова и фразы · по одному на строку', 'automod-words', automod.words || '', 'data-max-chars="1500"')}
    ${serverInput('Лимит упоминаний в сообщении · 0 отключает лимит', 'automod-limit', Number.isFinite(automod.limit) ? automod.limit : 0, 'type="number" min="0" max="100"')}
    ${serverInput('Текст при блокировке', 'automod-response', automod.response || '', 'data-max-chars="150"')}`;
}

function serverTemplateFields(template) {
  return `<p>Шаблон включает категории, каналы, роли и права доступа.</p>
    ${serverInput('Название шаблона', 'template-name', template?.name || '', 'required data-max-chars="60"')}
    ${serverText('Описание', 'template-description', template?.description || '', 'data-max-chars="250"')}
    ${template ? `<div class="server-actions">${serverBtn('Скачать JSON', 'template-export')}${serverBtn('Удалить шаблон', 'template-remove', '', 'danger')}</div>` : ''}`;
}

// ---- Saving sections ----

function serverSettingsError(form, message) {
  const line = form.querySelector('[data-settings-error]');
  if (!line) return;
  line.textContent = message;
  line.hidden = !message;
}

async function submitServerSettings(form) {
  const id = form.dataset.section;
  serverSettingsError(form, '');
  const title = serverSection(id)[2];
  try {
    const saved = await serverSectionSavers[id]?.(form, title);
    if (saved === false || !form.isConnected) return;
  } catch (error) {
    if (form.isConnected) serverSettingsError(form, error?.message || serverFileError);
    return;
  }
  if (dialog.open && serverSettingsActive) renderServerSettings();
}

function serverTrimmed(form, name) {
  return String(form.elements[name]?.value ?? '').trim();
}

function serverClip(text, limit) {
  return [...text].slice(0, limit).join('');
}

const serverSectionSavers = {
  profile(form, title) {
    const data = serverSettingsData();
    data.profile = {
      name: serverClip(serverWithProfile(state.server).name, 48),
      description: serverClip(serverTrimmed(form, 'server-description'), 250),
      banner: serverBannerColor(form.querySelector('[name="server-banner"]:checked')?.value),
      image: data.profile?.image || '',
    };
    return storeServerSettings('Настройки сервера', title);
  },
  tag(form, title) {
    serverSettingsData().tag = {
      name: serverClip(serverTrimmed(form, 'tag-name'), 4),
      icon: serverTagIcons.some(([value]) => value === form.elements['tag-icon'].value) ? form.elements['tag-icon'].value : '⚡',
      color: form.elements['tag-color'].value,
    };
    return storeServerSettings('Настройки сервера', title);
  },
  emoji: (form, title) => saveServerMedia(form, 'emoji', title),
  stickers: (form, title) => saveServerMedia(form, 'stickers', title),
  sounds: (form, title) => saveServerMedia(form, 'sounds', title),
  access(form, title) {
    serverSettingsData().access = {
      mode: form.elements['access-mode'].value,
      ageLimit: form.elements['age-limit'].checked,
      required: form.elements['rules-required'].checked,
      rules: serverClip(form.elements['access-rules'].value, 2500),
    };
    return storeServerSettings('Настройки сервера', title);
  },
  safety(form, title) {
    serverSettingsData().safety = {
      verify: form.elements.verify.value,
      twoFactor: form.elements['moderator-2fa'].checked,
      adminKick: form.elements['admin-kick'].checked,
      alerts: form.elements['activity-alerts'].checked,
      filter: form.elements['content-filter'].value,
    };
    return storeServerSettings('Настройки сервера', title);
  },
  automod(form, title) {
    const limit = Math.round(Number(form.elements['automod-limit'].value));
    serverSettingsData().automod = {
      enabled: form.elements['automod-on'].checked,
      words: serverClip(form.elements['automod-words'].value, 1500),
      limit: Number.isFinite(limit) ? Math.min(100, Math.max(0, limit)) : 0,
      response: serverClip(form.elements['automod-response'].value.trim(), 150),
    };
    return storeServerSettings('Настройки сервера', title);
  },
  template(form, title) {
    const name = serverTrimmed(form, 'template-name');
    if (!name) {
      serverSettingsError(form, 'Введите название шаблона.');
      return false;
    }
    serverSettingsData().template = {
      name: serverClip(name, 60),
      description: serverClip(serverTrimmed(form, 'template-description'), 250),
      ...serverTemplateSnapshot(),
    };
    return storeServerSettings('Настройки сервера', title);
  },
  delete(form, title) {
    if (serverTrimmed(form, 'delete-confirm') !== serverWithProfile(state.server).name) {
      serverSettingsError(form, 'Название сервера не совпадает.');
      return false;
    }
    resetServer(state.server);
    return storeServerSettings('Настройки сервера', title);
  },
};

async function saveServerMedia(form, id, title) {
  const list = serverMediaList(id);
  if (list.length >= serverMediaLimit) {
    serverSettingsError(form, 'В прототипе доступно до 12 файлов на раздел.');
    return false;
  }
  const file = form.elements['media-file']?.files?.[0];
  if (!file) {
    serverSettingsError(form, serverFileError);
    return false;
  }
  const src = await serverReadFile(file, id === 'sounds', true);
  if (!form.isConnected) return false;
  const given = serverTrimmed(form, 'media-name');
  const name = serverClip(given || file.name.replace(/\.[^.]*$/, ''), 32);
  const data = serverSettingsData();
  data.media = data.media && typeof data.media === 'object' ? data.media : {};
  data.media[id] = [...serverMediaList(id), { id: adminId(), name, src, author: ownProfile.name }];
  const item = data.media[id][data.media[id].length - 1];
  if (!storeServerUpload('Настройки сервера', title, () => { data.media[id] = data.media[id].filter((other) => other !== item); })) {
    if (form.isConnected) serverSettingsError(form, serverUploadRefused);
    showNotice(serverUploadRefused);
    renderServerSettings();
    return false;
  }
  return true;
}

function serverReadFile(file, audio, gif) {
  const types = audio ? serverAudioTypes : gif ? [...serverImageTypes, 'image/gif'] : serverImageTypes;
  if (!file || file.size === 0 || file.size > serverFileLimit || !types.includes(file.type)) {
    return Promise.reject(new Error(serverFileError));
  }
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onerror = () => reject(new Error('Не удалось прочитать файл.'));
    reader.onload = () => {
      const url = String(reader.result);
      if (audio) return resolve(url);
      const image = new Image();
      image.src = url;
      image.decode().then(() => resolve(url), () => reject(new Error('Не удалось открыть изображение.')));
    };
    reader.readAsDataURL(file);
  });
}

function serverTemplateSnapshot() {
  const entry = adminServer();
  const acl = (overrides) => overrides === null || overrides === undefined ? overrides ?? null
    : Object.fromEntries(Object.entries(overrides).filter(([subject]) => !subject.startsWith('user-')));
  const copy = (value) => JSON.parse(JSON.stringify(value ?? null));
  return {
    categories: (entry.categories || []).map((category) => ({ ...copy(category), acl: acl(category.acl) })),
    channels: (entry.rooms || []).map((room) => {
      const { forumLastPost, ...rest } = copy(room);
      return { ...rest, acl: acl(room.acl) };
    }),
    roles: copy(entry.roles || []),
    access: copy(serverSettingsData().access || {}),
  };
}

// Keys of the message, reaction, pin and voice-status stores begin with the server index and ":".
const serverScopedStores = ['marovale.messages.v1', 'marovale.message-reactions.v1', 'marovale.message-pins.v1',
  'marovale.dialogues.voice-status'];

function resetServer(index) {
  delete adminServers[index];
  const prefix = index + ':';
  for (const key of serverScopedStores) {
    const stored = loadProfileData(key, null);
    if (!stored || typeof stored !== 'object' || Array.isArray(stored)) continue;
    for (const name of Object.keys(stored)) if (name.startsWith(prefix)) delete stored[name];
    saveProfileData(key, stored);
  }
  forgetServerMessages(index);
  forgetServerVoiceStatuses(index);
  state.channel = 'general';
}

// ---- Actions ----

function downloadServerTemplate() {
  const template = serverSettingsData().template;
  if (!template) return;
  const url = URL.createObjectURL(new Blob([JSON.stringify(template, null, 2)], { type: 'application/json' }));
  const link = document.createElement('a');
  link.href = url;
  link.download = 'marovale-template.json';
  document.body.append(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(url), 1000);
}

function serverMediaSection() {
  return ['emoji', 'stickers', 'sounds'].includes(settingsSection) ? settingsSection : null;
}

// The page's policy has no media-src, so an audio element cannot take the stored data URL; the
// decoded bytes go through Web Audio instead.
async function playServerSound(id) {
  const item = serverMediaList('sounds').find((sound) => sound.id === id);
  try {
    const comma = item.src.indexOf(',');
    const binary = atob(item.src.slice(comma + 1));
    const bytes = new Uint8Array(binary.length);
    for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
    serverAudio ??= new AudioContext();
    if (serverAudio.state === 'suspended') await serverAudio.resume();
    const buffer = await serverAudio.decodeAudioData(bytes.buffer);
    const source = serverAudio.createBufferSource();
    source.buffer = buffer;
    source.connect(serverAudio.destination);
    source.start();
  } catch (error) {
    showNotice('Не удалось воспроизвести звук');
  }
}

function runServerSettingAction(button) {
  const action = button.dataset.serverSettingAction;
  const value = button.dataset.value || '';
  const entry = adminServer();
  const detail = button.textContent.trim();
  if (action === 'section') return showServerSection(value);
  if (action === 'invite-new') return openDialog('inviteServer');
  if (action === 'invite-copy') return copyPublicId(serverInviteBase + value);
  if (action === 'media-play') return playServerSound(value);
  if (action === 'template-export') return downloadServerTemplate();
  if (action === 'invite-remove') entry.invites = (entry.invites || []).filter((invite) => invite.code !== value);
  else if (action === 'invite-pause') serverSettingsData().invitesPaused = serverSettingsData().invitesPaused !== true;
  else if (action === 'media-remove') {
    const section = serverMediaSection();
    const media = serverSettingsData().media;
    if (!section || !media) return;
    media[section] = serverMediaList(section).filter((item) => item.id !== value);
  } else if (action === 'template-remove') delete serverSettingsData().template;
  else if (action === 'unban') {
    if (entry.bans && typeof entry.bans === 'object') delete entry.bans[value];
  } else return;
  storeServerSettings('Настройки сервера', detail);
  renderServerSettings();
}

// ---- Automod ----

// The refusal text for a message that the local rule blocks, or '' when it passes.

function testServerAutoMod(text) {
  const automod = adminServers[state.server]?.settings?.automod;
  if (!automod) return '';
  const lower = String(text).toLowerCase();
  const terms = String(automod.words || '').split('\n').map((term) => term.trim().toLowerCase()).filter(Boolean);
  const mentions = (String(text).match(/(^|\s)@/g) || []).length;
  const blocked = (automod.enabled === true && terms.some((term) => lower.includes(term))) ||
    (automod.limit > 0 && mentions > automod.limit);
  return blocked ? automod.response || 'Сообщение заблокировано правилом автомодерации.' : '';
}

// ---- Invite dialog ----

function inviteServerFields() {
  const roles = (adminServer().roles || []).filter((role) => role.id !== 'everyone');
  const server = serverWithProfile(state.server);
  return `${serverChoice('Устареет через', 'invite-expires', serverInviteLifetimes.map(([label]) => [label, label]), '30 дней')}
    ${serverChoice('Максимальное кол-во использований', 'invite-uses', serverInviteUses.map((label) => [label, label]), 'Без ограничения')}
    <div class="field"><span>Роли (необязательно)</span><details class="invite-roles"><summary data-invite-roles-summary>Выберите роли</summary>
      ${roles.map((role) => `<label class="field check"><input type="checkbox" name="invite-role" value="${escapeHtml(role.name)}"> <bdi>${escapeHtml(role.name)}</bdi></label>`).join('')}</details></div>
    ${serverToggle('Предоставить временное членство', 'invite-temporary', false)}
    <p class="server-hint">При выходе из голосового канала временный участник теряет доступ ко всему серверу, и сервер исчезает из его списка. При переходе в другую голосовую комнату этого сервера доступ сохраняется.</p>
    <div class="invite-result" data-invite-result hidden><b>Демо-ссылка для <bdi>${escapeHtml(server.name)}</bdi></b>
      <div class="invite-link-row"><input name="invite-link" readonly aria-label="Ссылка-приглашение"><button type="button" class="secondary" data-action="copyInvite">Копировать</button></div>
      <p class="invite-status" data-invite-status role="status"></p></div>`;
}

function showInviteResult(form, link, status) {
  const block = form.querySelector('[data-invite-result]');
  form.elements['invite-link'].value = link;
  form.querySelector('[data-invite-status]').textContent = status;
  block.hidden = false;
}

function submitInvite(form) {
  if (serverSettingsData().invitesPaused === true) {
    showInviteResult(form, '', 'Приглашения приостановлены.');
    return;
  }
  const bytes = crypto.getRandomValues(new Uint8Array(6));
  const code = [...bytes].map((b) => b.toString(16).padStart(2, '0')).join('');
  const lifetime = serverInviteLifetimes.find(([label]) => label === form.elements['invite-expires'].value)?.[1] ?? null;
  const entry = adminServer();
  if (!Array.isArray(entry.invites)) entry.invites = [];
  entry.invites.push({
    code,
    author: ownProfile.name,
    uses: form.elements['invite-uses'].value,
    expires: lifetime === null ? null : Date.now() + lifetime * 60000,
    temporary: form.elements['invite-temporary'].checked,
    roles: [...form.querySelectorAll('[name="invite-role"]:checked')].map((box) => box.value),
  });
  recordServerAction('Создано приглашение', code);
  if (!storeServerModel()) showNotice('Приглашение доступно до закрытия страницы');
  showInviteResult(form, serverInviteBase + code, 'Ссылка для предварительного просмотра.');
  const link = form.elements['invite-link'];
  link.focus();
  link.select();
}

async function copyInviteLink() {
  const form = dialog.querySelector('[data-invite-result]')?.closest('form');
  const link = form?.elements['invite-link'];
  if (!link) return;
  link.select();
  const status = form.querySelector('[data-invite-status]');
  try {
    await navigator.clipboard.writeText(link.value);
    status.textContent = 'Ссылка скопирована.';
  } catch (error) {
    status.textContent = 'Ссылка выделена. Нажмите Ctrl+C, чтобы скопировать.';
  }
}

settings.adminServerSettings = { title: 'Настройки сервера', pages: [['Настройки сервера', () => '', '']] };
settings.inviteServer = { title: 'Параметры ссылки-приглашения', pages: [['Ссылка', inviteServerFields, 'Сгенерировать новую ссылку']] };

// ---- Listeners ----

dialog.addEventListener('click', (event) => {
  const button = event.target.closest('[data-server-setting-action]');
  if (!button || !dialog.contains(button)) return;
  event.stopPropagation();
  runServerSettingAction(button);
});

function filterServerRows(field) {
  const query = field.value.trim().toLowerCase();
  const scope = field.closest('.server-settings-form, .live-role-pane') || dialog;
  // Member rows are drawn a screen at a time: their list draws the matching ones.
  const list = scope.querySelector('[data-live-rows]');
  if (list) return showServerNothing(field, filterLiveRows(list, query));
  const rows = [...scope.querySelectorAll('[data-settings-search-row]')];
  for (const row of rows) {
    const text = row.dataset.searchText ?? row.textContent.toLowerCase();
    row.hidden = Boolean(query) && !text.includes(query);
  }
  // A group heading with none of its rows left would head nothing.
  for (const group of scope.querySelectorAll('[data-settings-search-group]')) {
    group.hidden = [...group.querySelectorAll('[data-settings-search-row]')].every((row) => row.hidden);
  }
  // A list that is empty already says so; one that the query emptied says that instead of showing nothing.
  showServerNothing(field, rows.length > 0 && rows.every((row) => row.hidden));
}

function showServerNothing(field, shown) {
  // Beside the field in the role list's head stands "Создать роль": the line goes under the whole head.
  const head = field.closest('.live-roles-head') || field.closest('.server-filter');
  const next = head.nextElementSibling;
  let line = next?.matches('[data-settings-nothing-line]') ? next : null;
  if (!shown) {
    if (line) line.hidden = true;
    return;
  }
  if (!line) {
    line = document.createElement('p');
    line.className = 'server-empty';
    line.dataset.settingsNothingLine = '';
    line.textContent = field.dataset.settingsNothing;
    head.after(line);
  }
  line.hidden = false;
}

function filterServerAudit(form) {
  const actor = form.querySelector('[data-audit-filter="actor"]').value;
  const kind = form.querySelector('[data-audit-filter="kind"]').value;
  for (const row of form.querySelectorAll('.server-audit-row')) {
    row.hidden = (actor && row.dataset.auditActor !== actor) || (kind && row.dataset.auditKind !== kind);
  }
}

// A search field sits in its section's form: Enter there would submit it and redraw the section,
// dropping the query, the open disclosures and every tick not yet saved. In the invite's read-only link field it
// would make a new link in place of the one about to be copied: there it selects the link, ready for Ctrl+C.
dialog.addEventListener('keydown', (event) => {
  if (event.key !== 'Enter') return;
  if (event.target.matches?.('[data-settings-search]')) event.preventDefault();
  else if (event.target.matches?.('[name="invite-link"]')) {
    event.preventDefault();
    event.target.select();
  }
});

dialog.addEventListener('input', (event) => {
  const target = event.target;
  if (target.matches('[data-settings-search]')) return filterServerRows(target);
  const card = dialog.querySelector('[data-server-card]');
  if (card && target.name === 'server-description') card.querySelector('[data-server-card-description]').textContent = target.value;
});

dialog.addEventListener('change', (event) => {
  const target = event.target;
  if (target.name === 'server-banner') {
    const cover = dialog.querySelector('[data-server-cover]');
    if (cover) cover.style.background = target.value;
  }
  if (target.matches('[data-audit-filter]')) filterServerAudit(target.closest('form'));
  if (target.name === 'invite-role') {
    const form = target.closest('form');
    const names = [...form.querySelectorAll('[name="invite-role"]:checked')].map((box) => {
      const name = document.createElement('bdi');
      name.textContent = box.value;
      return name;
    });
    const summary = form.querySelector('[data-invite-roles-summary]');
    if (names.length) summary.replaceChildren(...names.flatMap((name, i) => (i ? [', ', name] : [name])));
    else summary.textContent = 'Выберите роли';
  }
});
