// admin.js: the browser-side channel model, its menus, dialogs, drag and drop, permission editor.
//
// Calls into other files:
//   core.js     state, conceptState, concept, dialog, dialogContext, settings, openDialog, closeDialog, renderDialog,
//               render, escapeHtml, icon, field, check, note, showNotice, loadProfileData, saveProfileData,
//               copyPublicId, focusSelector, restoreFocus (the control a menu was opened from), shareStoredData
//   shell.js    showLocalMenu, contextMenuPoint, currentServer, hideMenu, drawShowingOpenRow
//   settings.js serverSettingsActive, openServerSettings, recordServerAction
//   voice.js    saveLiveVoiceChannel, pollLiveVoice, voiceStatus, mirrorHeardVoiceChannels
//   forum.js    forumOverview, saveForumOverview, forumViews
//   messages.js keepLostDraft

const adminStorageKey = 'marovale.dialogues.admin.v1';

const isRecord = (value) => Boolean(value) && typeof value === 'object' && !Array.isArray(value);

// Readable JSON of the wrong shape must not stop the page: entries without an id are dropped, and a channel
// stored under a category that is gone belongs to no category, as a deleted category's channels do; it would
// otherwise be drawn in no list.
function readAdminServers() {
  const stored = loadProfileData(adminStorageKey, {});
  if (!isRecord(stored)) return {};
  for (const entry of Object.values(stored)) {
    if (!isRecord(entry)) continue;
    for (const list of ['rooms', 'categories', 'roles']) {
      if (Array.isArray(entry[list])) entry[list] = entry[list].filter((item) => isRecord(item) && typeof item.id === 'string');
    }
    if (!Array.isArray(entry.rooms) || !Array.isArray(entry.categories)) continue;
    const categories = new Set(entry.categories.map((category) => category.id));
    for (const room of entry.rooms) {
      if ((room.category ?? null) === null || categories.has(room.category)) continue;
      room.category = null;
      room.acl ??= {};
    }
  }
  return stored;
}

let adminServers = readAdminServers();
// Another tab's model replaces this page's copy. Voice rooms heard from the server that the other tab had not
// mirrored yet come back at once, so an open voice channel does not close until the next poll.
shareStoredData(adminStorageKey, () => {
  const open = adminRoom(state.channel);
  adminServers = readAdminServers();
  mirrorHeardVoiceChannels();
  refreshMoveDialog();
  if (open && !adminRoom(open.id)) keepLostDraft(open);
  return true;
});

// The client's demo people: index 0 is the sample owner, 1 to 4 are the sample members.
const adminSampleMembers = ['Мира', 'Орест', 'Лада', 'Тимур', 'Вета'];
const sampleOwnerColor = '#ecc589';

const adminPermissions = [
  ['view', 'Просматривать каналы', 'Позволяет видеть канал в списке каналов сервера.'],
  ['manage', 'Управлять каналами', 'Позволяет менять настройки канала и удалять его.'],
  ['rights', 'Управлять правами', 'Позволяет изменять права доступа к каналу.'],
  ['send', 'Отправлять сообщения', 'Позволяет писать в текстовых каналах, создавать темы форума и отвечать на них.'],
  ['connect', 'Подключаться к голосу', 'Позволяет входить в голосовой канал.'],
  ['stream', 'Транслировать экран', 'Позволяет показывать экран в голосовом канале.'],
  ['mention', 'Упоминать @everyone, @here и все роли', 'Позволяет пинговать всех, участников в сети и роли с ограниченными упоминаниями.'],
];

const aclChoices = [['deny', '×', 'Запретить'], ['inherit', '/', 'По умолчанию'], ['allow', '✓', 'Разрешить']];

function adminSeed() {
  const text = (id, name) => ({ id, name, voice: false, category: '0', acl: null });
  const voice = (id, name) => ({ id, name, voice: true, category: '1', acl: null });
  return {
    categories: [{ id: '0', name: 'Текстовые', acl: {} }, { id: '1', name: 'Голосовые', acl: {} }],
    rooms: [text('general', 'общий'), text('news', 'анонсы'), text('games', 'поиск-игры'),
      voice('lobby', 'Лобби'), voice('team', 'Тактическая'), voice('afk', 'AFK')],
    roles: [
      { id: 'everyone', name: '@everyone', color: '#a7c4cd', rights: { view: true, send: true, connect: true, stream: true } },
      { id: 'moderator', name: 'Модераторы', color: '#c3a5ff', rights: { manage: true, rights: true } },
      { id: 'member', name: 'Участники', color: '#a7c4cd', rights: {} },
    ],
    assignments: { 1: ['moderator'], 2: ['moderator'], 3: ['member'], 4: ['member'] },
  };
}

function adminServer() {
  const key = String(state.server);
  if (!isRecord(adminServers[key])) adminServers[key] = {};
  const server = adminServers[key];
  if (!Array.isArray(server.rooms) || !Array.isArray(server.categories)) {
    const seed = adminSeed();
    server.rooms = seed.rooms;
    server.categories = seed.categories;
  }
  if (!Array.isArray(server.roles)) server.roles = adminSeed().roles;
  if (!isRecord(server.assignments)) server.assignments = adminSeed().assignments;
  return server;
}

function adminRoom(id) {
  return adminServer().rooms.find((room) => room.id === id);
}

function adminCategory(id) {
  return adminServer().categories.find((category) => category.id === id);
}

function adminTuple(room) {
  return [room.id, escapeHtml(room.name), Boolean(room.voice), Boolean(room.forum)];
}

function adminAcl(room) {
  if (room.acl) return room.acl;
  return (room.category !== null && adminCategory(room.category)?.acl) || {};
}

function adminId() {
  const [a, b] = crypto.getRandomValues(new Uint32Array(2));
  return `item-${a.toString(16)}-${b.toString(16)}`;
}

function adminOptions(pairs, chosen) {
  return pairs.map(([id, label]) =>
    `<option value="${escapeHtml(id)}"${id === chosen ? ' selected' : ''}>${escapeHtml(label)}</option>`).join('');
}

function adminSelect(label, name, pairs, chosen) {
  return field(label, `<select name="${name}">${adminOptions(pairs, chosen)}</select>`);
}

// ---- effective local permissions ----

function adminRoleEffective(role, acl, key) {
  const everyone = adminServer().roles.find((entry) => entry.id === 'everyone');
  let result = Boolean(everyone?.rights?.[key] || role.rights?.[key]);
  if (acl.everyone?.[key]) result = acl.everyone[key] === 'allow';
  if (role.id !== 'everyone' && acl[role.id]?.[key]) result = acl[role.id][key] === 'allow';
  return result;
}

function memberRoles(index) {
  const held = adminServer().assignments[index] || [];
  return adminServer().roles.filter((role) => role.id !== 'everyone' && held.includes(role.id));
}

function adminMemberEffective(index, acl, key) {
  const everyone = adminServer().roles.find((entry) => entry.id === 'everyone');
  const roles = memberRoles(index);
  let result = Boolean(everyone?.rights?.[key] || roles.some((role) => role.rights?.[key]));
  if (acl.everyone?.[key]) result = acl.everyone[key] === 'allow';
  const choices = roles.map((role) => acl[role.id]?.[key]);
  if (choices.includes('allow')) result = true;
  else if (choices.includes('deny')) result = false;
  const personal = acl['user-' + index]?.[key];
  if (personal) result = personal === 'allow';
  return result;
}

const hexColor = /^#[0-9a-f]{6}$/i;

function memberRoleColor(index) {
  if (index === 0) return sampleOwnerColor;
  const role = memberRoles(index).find((entry) => hexColor.test(entry.color || ''));
  return role ? role.color : 'var(--text)';
}

function memberDisplayName(index, name) {
  return `<span class="paper-role-name" style="color:${memberRoleColor(index)}">${escapeHtml(name)}</span>`;
}

// ---- storing ----

function adminDialogSubject() {
  const context = dialogContext;
  const room = adminRoom(context.channel);
  if (room) return room.name;
  const category = adminCategory(context.category);
  if (category) return category.name;
  const role = adminServer().roles.find((entry) => entry.id === context.role);
  return role ? role.name : currentServer().name;
}

function saveAdmin(kind, detail, said = 'Изменения сохранены') {
  const title = settings[dialogContext.type]?.title;
  recordServerAction(kind || title || 'Управление участниками', detail ?? adminDialogSubject());
  const stored = saveProfileData(adminStorageKey, adminServers);
  if (serverSettingsActive) {
    dialogContext = { type: 'adminServerSettings' };
    renderDialog(0);
  } else {
    closeDialog();
  }
  render();
  showNotice(stored ? said : 'Изменения действуют до закрытия страницы');
}

// A dialog outlives what it was opened on: another tab's model, taken in meanwhile, may no longer hold it.
const adminGoneTexts = { channel: 'Канал уже удалён', category: 'Категория уже удалена' };
const adminHomelessText = 'Категория уже удалена: канал сохранён без категории';

function adminGone(kind) {
  closeDialog();
  showNotice(adminGoneTexts[kind]);
}

// The category a channel is saved into, as the model holds it now: one that is gone leaves it without a category.
function adminTarget(id) {
  return id === null || adminCategory(id) ? id : null;
}

// ---- permission editor ----

function aclSubjects() {
  const server = adminServer();
  return [
    ...server.roles.map((role) => ({ id: role.id, name: role.name, color: role.color, role })),
    ...adminSampleMembers.slice(1).map((name, i) => ({ id: 'user-' + (i + 1), name, member: i + 1 })),
  ];
}

function aclSubjectButton(subject, first) {
  const dot = subject.role && hexColor.test(subject.color || '')
    ? `<span class="role-dot" style="background:${subject.color}"></span>` : '';
  return `<button type="button" class="acl-subject" data-acl-subject="${escapeHtml(subject.id)}" ${selected(first)}>${dot}<span>${escapeHtml(subject.name)}</span></button>`;
}

function aclPanel(subject, acl, shown) {
  const id = escapeHtml(subject.id);
  const rows = adminPermissions.map(([key, label, help]) => {
    const current = acl[subject.id]?.[key] || 'inherit';
    const choices = aclChoices.map(([value, mark, title]) =>
      `<label class="acl-choice acl-${value}" title="${title}"><input type="radio" name="acl:${id}:${key}" value="${value}"${value === current ? ' checked' : ''} aria-label="${title}"><span aria-hidden="true">${mark}</span></label>`).join('');
    return `<div class="acl-row"><div class="acl-text"><strong>${label}</strong><small>${help}</small></div><div class="acl-choices" role="radiogroup" aria-label="${label}">${choices}</div></div>`;
  }).join('');
  return `<div class="acl-panel" data-acl-panel="${id}"${shown ? '' : ' hidden'}>${rows}</div>`;
}

function aclPreview(acl) {
  const granted = ['send', 'connect', 'stream'];
  const labels = Object.fromEntries(adminPermissions.map(([key, label]) => [key, label]));
  const roles = adminServer().roles.map((role) => {
    const sees = adminRoleEffective(role, acl, 'view');
    const parts = sees ? ['Видит канал', ...granted.filter((key) => adminRoleEffective(role, acl, key)).map((key) => labels[key])] : [];
    return `<li><bdi>${escapeHtml(role.name)}</bdi> · ${sees ? parts.join(', ') : 'Канал скрыт'}</li>`;
  });
  const members = adminSampleMembers.slice(1).map((name, i) =>
    `<li><bdi>${escapeHtml(name)}</bdi> · ${adminMemberEffective(i + 1, acl, 'view') ? 'Видит канал' : 'Канал скрыт'}</li>`);
  return `<ul>${roles.join('')}${members.join('')}</ul>`;
}

function adminPermissionFields(acl) {
  const subjects = aclSubjects();
  const roles = subjects.filter((subject) => subject.role);
  const members = subjects.filter((subject) => !subject.role);
  return `<div class="acl-editor">
    ${check('Приватный доступ для @everyone', acl.everyone?.view === 'deny', 'name="private"')}
    <details class="acl-advanced" open>
      <summary>Расширенные права</summary>
      <div class="acl-layout">
        <div class="acl-subjects" aria-label="Роли и участники">
          <h4>Роли</h4>${roles.map((subject, i) => aclSubjectButton(subject, i === 0)).join('')}
          <h4>Участники</h4>${members.map((subject) => aclSubjectButton(subject, false)).join('')}
        </div>
        <div class="acl-panels">
          <div class="acl-toolbar"><span>Основные права</span>
            <button type="button" class="icon-btn" data-action="copyRoleAccess" title="Копировать настройки роли" aria-label="Копировать настройки роли">${icon('copyAccess')}</button>
          </div>
          <div class="access-copy-box" hidden>
            <label class="field"><span>Копировать права в роль</span><select name="access-copy-target"></select></label>
            <button type="button" class="secondary" data-action="applyRoleAccess">Копировать</button>
            <p class="note">Права выбранной роли будут заменены. Затем нажмите «Сохранить».</p>
          </div>
          ${subjects.map((subject, i) => aclPanel(subject, acl, i === 0)).join('')}
        </div>
      </div>
    </details>
    <details class="acl-preview">
      <summary>Проверить доступ по ролям и участникам</summary>
      <div class="acl-preview-body">${aclPreview(acl)}</div>
    </details>
  </div>`;
}

function readAdminAcl(form) {
  const acl = {};
  for (const radio of form.querySelectorAll('input[type=radio][name^="acl:"]:checked')) {
    if (radio.value === 'inherit') continue;
    const rest = radio.name.slice(4);
    const cut = rest.lastIndexOf(':');
    const subject = rest.slice(0, cut);
    (acl[subject] ||= {})[rest.slice(cut + 1)] = radio.value;
  }
  if (form.elements.private?.checked) (acl.everyone ||= {}).view = 'deny';
  return acl;
}

function setAclRadios(form, acl, subjects) {
  for (const subject of subjects) {
    for (const [key] of adminPermissions) {
      const value = acl[subject]?.[key] || 'inherit';
      const radio = [...form.querySelectorAll('input[type=radio]')].find((r) => r.name === `acl:${subject}:${key}` && r.value === value);
      if (radio) radio.checked = true;
    }
  }
}

function selectedAclSubject(form) {
  return form.querySelector('.acl-subject[aria-pressed="true"]')?.dataset.aclSubject;
}

function selectAclSubject(form, subject) {
  for (const button of form.querySelectorAll('.acl-subject')) {
    button.setAttribute('aria-pressed', String(button.dataset.aclSubject === subject));
  }
  for (const panel of form.querySelectorAll('.acl-panel')) panel.hidden = panel.dataset.aclPanel !== subject;
  const copy = form.querySelector('.access-copy-box');
  if (copy) copy.hidden = true;
  const isRole = adminServer().roles.some((role) => role.id === subject);
  const tool = form.querySelector('[data-action="copyRoleAccess"]');
  if (tool) tool.hidden = !isRole;
}

function dialogCategoryAcl() {
  const room = adminRoom(dialogContext.channel);
  return (room && room.category !== null && adminCategory(room.category)?.acl) || {};
}

function refreshAclPreview(form) {
  const body = form.querySelector('.acl-preview-body');
  if (!body) return;
  body.innerHTML = aclPreview(form.elements.sync?.checked ? dialogCategoryAcl() : readAdminAcl(form));
}

function copyRoleAccess() {
  const form = dialog.querySelector('form');
  const source = form && selectedAclSubject(form);
  const box = form?.querySelector('.access-copy-box');
  if (!box) return;
  const others = adminServer().roles.filter((role) => role.id !== source);
  if (!others.length) return showNotice('Добавьте ещё одну роль для копирования');
  box.querySelector('select').innerHTML = adminOptions(others.map((role) => [role.id, role.name]), '');
  box.hidden = !box.hidden;
}

function applyRoleAccess() {
  const form = dialog.querySelector('form');
  const source = form && selectedAclSubject(form);
  const target = form?.elements['access-copy-target']?.value;
  if (!source || !target) return;
  const current = readAdminAcl(form);
  setAclRadios(form, { [target]: current[source] || {} }, [target]);
  if (form.elements.sync) form.elements.sync.checked = false;
  if (form.elements.private) form.elements.private.checked = readAdminAcl(form).everyone?.view === 'deny';
  selectAclSubject(form, target);
  form.querySelector(`.acl-subject[data-acl-subject="${CSS.escape(target)}"]`)?.focus();
  refreshAclPreview(form);
}

dialog.addEventListener('click', (event) => {
  const button = event.target.closest('[data-acl-subject]');
  if (button) selectAclSubject(button.form || dialog.querySelector('form'), button.dataset.aclSubject);
});

dialog.addEventListener('change', (event) => {
  const target = event.target;
  const form = target.form;
  if (!form || !form.querySelector('.acl-editor')) return;
  if (target.name === 'private') {
    const everyone = { ...(readAdminAcl(form).everyone || {}) };
    if (target.checked) everyone.view = 'deny';
    else delete everyone.view;
    setAclRadios(form, { everyone }, ['everyone']);
  }
  if (target.name === 'sync') {
    if (target.checked) setAclRadios(form, dialogCategoryAcl(), aclSubjects().map((subject) => subject.id));
  } else if ((target.name === 'private' || target.name.startsWith('acl:')) && form.elements.sync) {
    form.elements.sync.checked = false;
  }
  if ((target.name === 'sync' || target.name.startsWith('acl:')) && form.elements.private) {
    form.elements.private.checked = form.querySelector('input[name="acl:everyone:view"][value="deny"]')?.checked || false;
  }
  refreshAclPreview(form);
});

dialog.addEventListener('input', (event) => {
  if (event.target.name === 'admin-name') event.target.setCustomValidity('');
});

// ---- dialogs ----

// A dialog that makes something new starts where the person types its name, not at its close button.
function adminNameField(value, first = false) {
  return field('Название', `<input name="admin-name" data-max-chars="64" required value="${escapeHtml(value ?? '')}" autocomplete="off"${first ? ' autofocus' : ''}>`);
}

function categoryPairs() {
  return [['', 'Без категории'], ...adminServer().categories.map((category) => [category.id, category.name])];
}

function createChannelPage() {
  const category = dialogContext.category ?? '';
  const kinds = [['text', 'Текстовый'], ['voice', 'Голосовой'], ['forum', 'Форум']];
  return adminNameField('', true) + adminSelect('Тип канала', 'kind', kinds, category === '1' ? 'voice' : 'text') +
    adminSelect('Категория', 'category', categoryPairs(), category);
}

function channelOverviewPage() {
  const room = adminRoom(dialogContext.channel);
  if (!room) return '';
  let extra = '';
  if (room.forum) extra = forumOverview(room);
  else if (room.voice) {
    extra = adminSelect('Качество звука', 'bitrate', [['64', '64 кбит/с'], ['96', '96 кбит/с'], ['128', '128 кбит/с']], room.bitrate || '64') +
      field('Лимит участников', `<input name="limit" type="number" min="0" max="99" value="${Number(room.limit) || 0}">`);
  } else {
    extra = field('Тема канала', `<textarea name="topic" data-max-chars="250" rows="3">${escapeHtml(room.topic || '')}</textarea>`) +
      adminSelect('Медленный режим', 'slow', [['0', 'Выключен'], ['5', '5 секунд'], ['30', '30 секунд']], room.slow || '0');
  }
  return adminNameField(room.name) + extra;
}

function syncHint(room) {
  const name = `<bdi>${escapeHtml(adminCategory(room.category)?.name || '')}</bdi>`;
  return room.acl === null
    ? `Права взяты из категории «${name}». Редактирование создаст собственные права канала.`
    : `У канала собственные права. Включение синхронизации заменит их правами категории «${name}».`;
}

function channelAccessPage() {
  const room = adminRoom(dialogContext.channel);
  if (!room) return '';
  const head = room.category !== null && adminCategory(room.category)
    ? note(syncHint(room)) + check('Синхронизировать с категорией', room.acl === null, 'name="sync"')
    : note('Канал без категории.');
  return head + adminPermissionFields(adminAcl(room));
}

function movePage() {
  const room = adminRoom(dialogContext.channel);
  if (!room) return '';
  // A drop into a category that is gone by now puts the channel where the save will: without a category.
  const dropped = dialogContext.drop ? adminCategory(adminTarget(dialogContext.target)) : null;
  const target = dialogContext.drop
    ? note(`Категория: ${dropped ? `<bdi>${escapeHtml(dropped.name)}</bdi>` : 'Без категории'}`)
    : adminSelect('Категория', 'category', categoryPairs(), room.category ?? '');
  return target + check('Синхронизировать права с новой категорией', room.acl === null, 'name="sync"');
}

// Another tab's model came in: an open move dialog shows the categories as they are now, keeping what the person
// chose. A chosen category that is gone stands as "Без категории", where the save puts the channel, and is kept in
// the context so that the save still says why.
function refreshMoveDialog() {
  if (!dialog.open || dialogContext.type !== 'adminMove' || !adminRoom(dialogContext.channel)) return;
  const form = dialog.querySelector('form');
  if (!form) return;
  const chosen = form.elements.category ? form.elements.category.value || null : null;
  if (chosen !== null && !adminCategory(chosen)) dialogContext.lostCategory = chosen;
  const sync = form.elements.sync?.checked;
  const focused = [...form.elements].indexOf(document.activeElement);
  renderDialog(0);
  const now = dialog.querySelector('form');
  if (now.elements.category) now.elements.category.value = chosen !== null && adminCategory(chosen) ? chosen : '';
  if (now.elements.sync && sync !== undefined) now.elements.sync.checked = sync;
  if (focused >= 0) now.elements[focused]?.focus({ preventScroll: true });
}

function deletePage() {
  return note(dialogContext.category !== undefined ? 'Каналы будут перенесены в общий список и сохранят свои права.' : 'Канал будет удалён из списка.');
}

Object.assign(settings, {
  adminCreateCategory: {
    title: 'Создать категорию',
    pages: [['Категория', () => adminNameField('', true) + check('Приватная категория', false, 'name="private"'), 'Создать категорию']],
  },
  adminCreateChannel: { title: 'Создать канал', pages: [['Канал', createChannelPage, 'Создать канал']] },
  adminCategory: {
    title: 'Настройки категории',
    pages: [
      ['Обзор', () => adminNameField(adminCategory(dialogContext.category)?.name), 'Сохранить'],
      ['Права доступа', () => adminPermissionFields(adminCategory(dialogContext.category)?.acl || {}), 'Сохранить'],
    ],
  },
  adminChannel: {
    title: 'Настройки канала',
    pages: [['Обзор', channelOverviewPage, 'Сохранить'], ['Права доступа', channelAccessPage, 'Сохранить']],
  },
  adminMove: { title: 'Переместить канал', pages: [['Перемещение', movePage, 'Переместить']] },
  adminDelete: { title: 'Подтвердить удаление', pages: [['Удаление', deletePage, 'Удалить']] },
});

// An empty name stays in the dialog with the field's own message.
function adminName(form) {
  const box = form.elements['admin-name'];
  const name = box.value.trim();
  if (!name) {
    box.setCustomValidity('Введите название.');
    box.reportValidity();
  }
  return name;
}

function adminMove(room, target, before, sync) {
  const rooms = adminServer().rooms;
  const copy = structuredClone(adminAcl(room));
  room.category = target;
  room.acl = target !== null && sync ? null : copy;
  rooms.splice(rooms.indexOf(room), 1);
  const at = before ? rooms.findIndex((entry) => entry.id === before) : -1;
  if (at < 0) rooms.push(room);
  else rooms.splice(at, 0, room);
  if (target !== null) conceptState.paperCollapsed.delete(target);
}

const adminSubmits = {
  async adminCreateCategory(form) {
    const name = adminName(form);
    if (!name) return;
    const acl = form.elements.private.checked ? { everyone: { view: 'deny' } } : {};
    adminServer().categories.push({ id: adminId(), name, acl });
    saveAdmin();
  },
  async adminCreateChannel(form) {
    const name = adminName(form);
    if (!name) return;
    const kind = form.elements.kind.value;
    const chosen = form.elements.category.value || null;
    const room = { id: adminId(), name, voice: kind === 'voice', category: chosen, acl: null };
    if (kind === 'forum') room.forum = true;
    if (room.voice && !(await saveLiveVoiceChannel(form, room.id, name))) return;
    // Chosen when the dialog opened; looked up once the server has answered, in the model as it is now.
    const category = adminTarget(chosen);
    room.category = category;
    if (category === null) room.acl = {};
    adminServer().rooms.push(room);
    if (category !== null) conceptState.paperCollapsed.delete(category);
    state.channel = room.id;
    drawShowingOpenRow(() => saveAdmin(undefined, undefined, category === chosen ? undefined : adminHomelessText));
  },
  async adminCategory(form) {
    const category = adminCategory(dialogContext.category);
    if (!category) return adminGone('category');
    if (dialogContext.adminPage === 1) category.acl = readAdminAcl(form);
    else {
      const name = adminName(form);
      if (!name) return;
      category.name = name;
    }
    saveAdmin();
  },
  async adminChannel(form) {
    let room = adminRoom(dialogContext.channel);
    if (!room) return adminGone('channel');
    if (dialogContext.adminPage === 1) {
      room.acl = form.elements.sync?.checked ? null : readAdminAcl(form);
      return saveAdmin();
    }
    const name = adminName(form);
    if (!name) return;
    if (room.forum && !(await saveForumOverview(room, new FormData(form), form))) return;
    if (room.voice && name !== room.name && !(await saveLiveVoiceChannel(form, room.id, name))) return;
    // While the server answered, another tab's model may have come in: change the channel as it is now.
    room = adminRoom(room.id);
    if (!room) return adminGone('channel');
    room.name = name;
    if (room.voice) {
      room.bitrate = form.elements.bitrate.value;
      room.limit = Math.min(99, Math.max(0, Math.trunc(Number(form.elements.limit.value) || 0)));
    } else if (!room.forum) {
      room.topic = Array.from(form.elements.topic.value.trim()).slice(0, 250).join('');
      room.slow = form.elements.slow.value;
    }
    saveAdmin();
  },
  async adminMove(form) {
    const room = adminRoom(dialogContext.channel);
    if (!room) return adminGone('channel');
    const chosen = dialogContext.drop ? dialogContext.target : form.elements.category.value || dialogContext.lostCategory || null;
    const target = adminTarget(chosen);
    const before = dialogContext.drop ? dialogContext.before : null;
    if (target === (room.category ?? null) && !dialogContext.drop) {
      closeDialog();
      if (target !== chosen) showNotice(adminGoneTexts.category);
      return;
    }
    adminMove(room, target, before, form.elements.sync.checked);
    saveAdmin(undefined, undefined, target === chosen ? undefined : adminHomelessText);
  },
  async adminDelete(form) {
    const server = adminServer();
    if (dialogContext.category !== undefined) {
      const category = adminCategory(dialogContext.category);
      if (!category) return adminGone('category');
      const detail = category.name;
      for (const room of server.rooms.filter((entry) => entry.category === category.id)) {
        room.acl = structuredClone(adminAcl(room));
        room.category = null;
      }
      server.categories.splice(server.categories.indexOf(category), 1);
      return saveAdmin(undefined, detail);
    }
    const room = adminRoom(dialogContext.channel);
    if (!room) return adminGone('channel');
    if (room.voice && !(await saveLiveVoiceChannel(form, room.id, null))) return;
    // The model as it is after the server's answer, which may be another tab's by now.
    const current = adminServer();
    current.rooms = current.rooms.filter((entry) => entry.id !== room.id);
    if (current.forumPosts) delete current.forumPosts[room.id];
    forumViews.delete(`${state.server}:${room.id}`);
    saveAdmin(undefined, room.name);
    if (room.voice) pollLiveVoice();
  },
};

async function submitAdmin(form) {
  const submit = adminSubmits[dialogContext.type];
  if (submit) await submit(form);
}

// ---- menus ----

const adminMenu = document.getElementById('admin-menu');
const channelMenu = document.getElementById('paper-channel-menu');
let channelMenuRow = null;
// The control the channel-list menu was opened from, as a redraw finds it again: the menu hands the focus back
// there when it closes by Escape or by a choice (a dialog it opens returns the focus there as it closes).
let adminMenuOpener = null;

const menuIcons = {
  createChannel: 'plus', createCategory: 'folder', roles: 'shield', collapse: 'down', edit: 'edit', access: 'lock',
  delete: 'trash', settings: 'gear', copyId: 'copyAccess', move: 'right', status: 'edit', notifications: 'bell',
};

function menuItem(value, label, hidden = false) {
  return `<button type="button" role="menuitem" data-menu-item="${value}"${hidden ? ' hidden' : ''}>${icon(menuIcons[value])}<span>${label}</span></button>`;
}

function showAdminMenu(categoryId, x, y, opener = document.activeElement) {
  adminMenuOpener = focusSelector(opener);
  const category = categoryId === null ? null : adminCategory(categoryId);
  adminMenu.dataset.category = category ? category.id : '';
  const collapsed = category && conceptState.paperCollapsed.has(category.id);
  adminMenu.innerHTML = menuItem('createChannel', 'Создать канал') + menuItem('createCategory', 'Создать категорию') +
    menuItem('roles', 'Управлять ролями') +
    (category ? '<hr>' + menuItem('collapse', collapsed ? 'Развернуть категорию' : 'Свернуть категорию') +
      menuItem('edit', 'Редактировать категорию') + menuItem('access', 'Права доступа категории') +
      menuItem('delete', 'Удалить категорию') : '');
  positionContextMenu(adminMenu, x, y, opener);
}

// `anchor`: where a menu key's menu stands, the row or the voice channel's status line under it.
function showChannelMenu(row, event, anchor = row) {
  const id = row.dataset.value;
  const room = adminRoom(id);
  if (!room) return;
  const status = room.voice ? voiceStatus(id) : '';
  channelMenu.dataset.channel = id;
  channelMenu.setAttribute('aria-label', 'Действия с каналом ' + room.name);
  channelMenu.innerHTML = menuItem('settings', 'Настройки канала') + menuItem('access', 'Права доступа') +
    menuItem('copyId', 'Копировать ID канала') + menuItem('move', 'Переместить канал') +
    menuItem('delete', 'Удалить канал') +
    menuItem('status', status ? 'Изменить статус канала' : 'Задать статус канала', !room.voice) +
    menuItem('notifications', 'Параметры уведомлений', room.voice);
  hideChannelMenu();
  channelMenuRow = row;
  row.dataset.menuOpen = '';
  showLocalMenu(channelMenu, anchor, event);
}

function hideChannelMenu() {
  hideMenu(channelMenu);
  channelMenuRow?.removeAttribute('data-menu-open');
}

function closeAdminMenus() {
  hideMenu(adminMenu);
  hideChannelMenu();
}

function returnFromAdminMenu() {
  hideMenu(adminMenu);
  restoreFocus(adminMenuOpener);
}

// The row, found again when a redraw replaced it.
function returnFromChannelMenu() {
  hideChannelMenu();
  const row = concept.querySelector(`.paper-row[data-value="${CSS.escape(channelMenu.dataset.channel || '')}"]`);
  (row || channelMenuRow)?.focus();
}

const adminMenuItems = {
  createChannel: (category) => openDialog('adminCreateChannel', { category: category ?? '' }),
  createCategory: () => openDialog('adminCreateCategory'),
  roles: () => openServerSettings('roles'),
  collapse: (category) => {
    if (conceptState.paperCollapsed.has(category)) conceptState.paperCollapsed.delete(category);
    else conceptState.paperCollapsed.add(category);
    render();
  },
  edit: (category) => openDialog('adminCategory', { category }, 0),
  access: (category) => openDialog('adminCategory', { category }, 1),
  delete: (category) => openDialog('adminDelete', { category }),
};

const channelMenuItems = {
  settings: (channel) => openDialog('adminChannel', { channel }, 0),
  access: (channel) => openDialog('adminChannel', { channel }, 1),
  copyId: (channel) => copyPublicId(`ch-${state.server + 1}-${channel}`),
  move: (channel) => openDialog('adminMove', { channel }),
  delete: (channel) => openDialog('adminDelete', { channel }),
  status: (channel) => openDialog('voiceStatus', { channel }),
  notifications: (channel) => openDialog('paperNotifications', { channel, fromMenu: true }),
};

adminMenu.addEventListener('click', (event) => {
  const item = event.target.closest('[data-menu-item]');
  if (!item) return;
  const category = adminMenu.dataset.category || null;
  returnFromAdminMenu();
  adminMenuItems[item.dataset.menuItem](category);
});

channelMenu.addEventListener('click', (event) => {
  const item = event.target.closest('[data-menu-item]');
  if (!item) return;
  returnFromChannelMenu();
  channelMenuItems[item.dataset.menuItem](channelMenu.dataset.channel);
});

concept.addEventListener('contextmenu', (event) => {
  // A voice channel's status line stands beside its row, not in it, and belongs to the same channel.
  const status = event.target.closest('.paper-voice-status');
  const row = event.target.closest('.paper-row') || status?.parentElement.querySelector('.paper-row');
  if (row) return showChannelMenu(row, event, status || row);
  if (!event.target.closest('.paper-folders')) return;
  const group = event.target.closest('.nav-heading')?.closest('[data-admin-category]');
  const opener = event.target.closest('button') || group?.querySelector('.nav-toggle') || document.activeElement;
  showAdminMenu(group ? group.dataset.adminCategory : null, ...contextMenuPoint(event.target, event), opener);
});

document.addEventListener('pointerdown', (event) => {
  if (!adminMenu.hidden && !adminMenu.contains(event.target)) adminMenu.hidden = true;
  if (!channelMenu.hidden && !channelMenu.contains(event.target)) hideChannelMenu();
});

document.addEventListener('keydown', (event) => {
  if (event.key !== 'Escape') return;
  if (!adminMenu.hidden) returnFromAdminMenu();
  if (!channelMenu.hidden) returnFromChannelMenu();
});

addEventListener('resize', () => hideChannelMenu());

// ---- drag and drop of channel rows ----

let draggedChannel = null;
let dropTarget = null;

function clearDropMarker() {
  for (const marked of concept.querySelectorAll('[data-channel-insert]')) marked.removeAttribute('data-channel-insert');
  dropTarget = null;
}

// Where a drop over this element would put the dragged channel, or null when nowhere new.
function channelDropTarget(element, clientY) {
  const room = adminRoom(draggedChannel);
  if (!room) return null;
  const category = element.dataset.channelDrop || null;
  const rows = adminServer().rooms.filter((entry) => (entry.category ?? null) === category);
  let marker = element;
  let before = null;
  let place = 'before';
  if (element.dataset.channelBefore !== undefined) {
    const over = element.dataset.channelBefore;
    if (over === room.id) return null;
    const box = element.getBoundingClientRect();
    if (clientY < box.top + box.height / 2) before = over;
    else {
      const rest = rows.slice(rows.findIndex((entry) => entry.id === over) + 1).filter((entry) => entry.id !== room.id);
      before = rest[0]?.id ?? null;
      place = 'after';
    }
  } else if (element.classList.contains('nav-heading')) {
    const tail = element.closest('[data-admin-category]')?.querySelector('.admin-category-tail');
    if (tail && !tail.hidden) marker = tail;
  }
  if ((room.category ?? null) === category) {
    const own = rows.findIndex((entry) => entry.id === room.id);
    const following = rows[own + 1]?.id ?? null;
    if (before === following) return null;
  }
  return { category, before, marker, place };
}

function endChannelDrag() {
  clearDropMarker();
  draggedChannel = null;
}

concept.addEventListener('dragstart', (event) => {
  const row = event.target.closest?.('.paper-row');
  if (!row) return;
  draggedChannel = row.dataset.value;
  event.dataTransfer.setData('text/plain', draggedChannel);
  event.dataTransfer.effectAllowed = 'move';
  // A redraw during the drag takes the row out of #chat-view, and its dragend then reaches only the row itself.
  row.addEventListener('dragend', endChannelDrag, { once: true });
});

concept.addEventListener('dragover', (event) => {
  if (!draggedChannel) return;
  const element = event.target.closest?.('[data-channel-drop]');
  clearDropMarker();
  if (!element) return;
  const target = channelDropTarget(element, event.clientY);
  if (!target) return;
  event.preventDefault();
  event.dataTransfer.dropEffect = 'move';
  dropTarget = target;
  target.marker.dataset.channelInsert = target.place;
});

concept.addEventListener('dragleave', (event) => {
  if (!event.relatedTarget || !event.relatedTarget.closest?.('.paper-folders')) clearDropMarker();
});

concept.addEventListener('drop', (event) => {
  if (!draggedChannel || !dropTarget) return;
  event.preventDefault();
  const room = adminRoom(draggedChannel);
  const { category, before } = dropTarget;
  clearDropMarker();
  draggedChannel = null;
  if (!room) return;
  if (category === null || category === (room.category ?? null)) {
    adminMove(room, category, before, room.acl === null);
    saveAdmin('Перемещение канала', room.name);
  } else {
    openDialog('adminMove', { channel: room.id, drop: true, target: category, before });
  }
});

concept.addEventListener('dragend', endChannelDrag);
