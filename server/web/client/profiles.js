// profiles.js: the own profile, profile cards and the profile window, the profile editor and the
// "Настройки приложения" window.
// Calls: escapeHtml, icon, avatar, showNotice, loadProfileData, saveProfileData, shareStoredData, openDialog,
// closeDialog, render, settings, dialog, dialogContext, state (core); liveAccountId,
// serverWithProfile, serverAvatar (shell); liveDirectory, liveMemberById, liveRoleTags,
// liveDirectoryProfile (members); profileVoiceActivity, liveVoicePerson (voice);
// voicePreferencesPage (devices).

const profileStart = { name: '', bio: '', status: 'В сети', color: '#483660', image: '' };
const profileStatuses = ['В сети', 'Не беспокоить', 'Невидимый'];
const profileImageTypes = ['image/png', 'image/jpeg', 'image/webp'];
const profileFileLimit = 524288;
// Before profiles belonged to accounts they lived under this one key.
const profileLegacyKey = 'marovale.profile.v1';
const profileKey = profileLegacyKey + ':' + liveAccountId;
const ownProfile = { ...profileStart, ...loadOwnProfile() };
// The name is the account's, set at boot; the rest comes from the profile another tab saved.
shareStoredData(profileKey, () => {
  const { name } = ownProfile;
  const stored = loadProfileData(profileKey, null);
  for (const key of Object.keys(ownProfile)) delete ownProfile[key];
  Object.assign(ownProfile, profileStart, stored && typeof stored === 'object' && !Array.isArray(stored) ? stored : {}, { name });
  return true;
});

// The profile is the account's: another account signed in on this browser must not inherit it.
// A profile left under the old key goes once to the first account that opens the page.
function loadOwnProfile() {
  const plain = (value) => (value && typeof value === 'object' && !Array.isArray(value) ? value : null);
  const own = plain(loadProfileData(profileKey, null));
  let legacy = null;
  try {
    legacy = localStorage.getItem(profileLegacyKey) === null ? null : plain(loadProfileData(profileLegacyKey, null)) || {};
  } catch (error) {
    legacy = null;
  }
  if (legacy === null) return own || {};
  if (own) {
    removeLegacyProfile();
    return own;
  }
  if (saveProfileData(profileKey, legacy)) removeLegacyProfile();
  return legacy;
}

function removeLegacyProfile() {
  try {
    localStorage.removeItem(profileLegacyKey);
  } catch (error) {
    // storage refused: the old entry stays until a later load
  }
}

function profileColor(value) {
  return typeof value === 'string' && /^#[0-9a-f]{6}$/i.test(value) ? value : '#483660';
}

function ownProfileName() {
  return escapeHtml(ownProfile.name);
}

function profileAvatar(person, online) {
  return person === -1 ? avatar(online, ownProfile.image) : avatar(online, '');
}

function paperIdentity() {
  return `<button type="button" class="identity" data-person="-1" title="Профиль">${profileAvatar(-1, ownProfile.status === 'В сети')}
    <span class="identity-text"><strong>${ownProfileName()}</strong><small>${escapeHtml(ownProfile.status)}</small></span></button>`;
}

function profilePerson(person) {
  if (person === -1) return ownProfile;
  return liveVoicePerson(person);
}

// ---- Profile window ----

function openProfileWindow(person) {
  openDialog('publicProfile', { person });
}

function profileWindowMember() {
  if (dialogContext.person === -1) return null;
  const id = Number(dialogContext.member);
  const member = liveMemberById(id);
  if (member) return member;
  const voice = liveVoicePerson(id);
  return voice ? { id, name: voice.name, online: true, roles: [] } : null;
}

function renderProfileWindow() {
  const member = profileWindowMember();
  const self = !member || member.id === liveAccountId;
  const card = self ? publicProfileCard(-1) : liveDirectoryProfile(member);
  const activity = profileVoiceActivity(self ? -1 : member.id) || '<p class="profile-activity-empty">Нет текущей активности.</p>';
  const server = serverWithProfile(state.server);
  dialog.innerHTML = `<div class="public-profile-shell">
    <button type="button" class="icon-btn public-profile-close" data-action="closeDialog" aria-label="Закрыть" title="Закрыть">${icon('close')}</button>
    <h2 id="dialog-title" class="sr-only">Профиль пользователя</h2>
    ${card}
    <div class="public-profile-side">
      <div class="profile-tabs" role="tablist" aria-label="Сведения профиля">
        <button type="button" role="tab" id="profile-tab-activity" aria-controls="profile-panel-activity" aria-selected="true" tabindex="0" data-profile-tab="activity">Активность</button>
        <button type="button" role="tab" id="profile-tab-server" aria-controls="profile-panel-server" aria-selected="false" tabindex="-1" data-profile-tab="server">Сервер</button>
      </div>
      <section class="profile-panel" id="profile-panel-activity" role="tabpanel" aria-labelledby="profile-tab-activity">${activity}</section>
      <section class="profile-panel" id="profile-panel-server" role="tabpanel" aria-labelledby="profile-tab-server" hidden>
        <div class="profile-server"><span class="crest">${serverAvatar(server)}</span><b>${escapeHtml(server.name)}</b></div>
      </section>
    </div>
  </div>`;
}

function publicProfileCard(person) {
  if (person !== -1) {
    const other = profilePerson(person);
    return `<article class="public-profile" style="--profile-cover:#483660"><div class="public-profile-cover"></div>
      <div class="public-profile-body">${profileAvatar(person, true)}<h3 class="public-profile-name">${escapeHtml(other?.name || '')}</h3>
      <p class="public-profile-status">${escapeHtml(other?.status || '')}</p></div></article>`;
  }
  const entry = liveMemberById(liveAccountId);
  const bio = ownProfile.bio ? `<p class="public-profile-bio">${escapeHtml(ownProfile.bio)}</p>` : '';
  return `<article class="public-profile is-own" style="--profile-cover:${profileColor(ownProfile.color)}">
    <div class="public-profile-cover"></div>
    <div class="public-profile-body">
      ${profileAvatar(-1, ownProfile.status === 'В сети')}
      <h3 class="public-profile-name">${ownProfileName()}</h3>
      <p class="public-profile-status">${escapeHtml(ownProfile.status)}</p>
      ${entry ? liveRoleTags(entry) : ''}
      ${bio}
      <div class="public-profile-actions">
        <button type="button" class="primary" data-action="editPublicProfile">${icon('edit')}Редактировать профиль</button>
        <button type="button" class="secondary" data-action="copyPublicMemberId">Копировать ID</button>
        <button type="button" class="secondary danger-text" data-action="liveLogout">Выйти из аккаунта</button>
      </div>
    </div>
  </article>`;
}

function selectProfileTab(tab) {
  const tabs = [...dialog.querySelectorAll('[data-profile-tab]')];
  for (const other of tabs) {
    const chosen = other === tab;
    other.setAttribute('aria-selected', String(chosen));
    other.tabIndex = chosen ? 0 : -1;
    dialog.querySelector('#' + other.getAttribute('aria-controls')).hidden = !chosen;
  }
  tab.focus();
}

// ---- Profile editor ----

function editPublicProfileFields() {
  return `<label class="field"><span>Имя в профиле</span><input name="public-name" data-max-chars="32" required readonly value="${ownProfileName()}"></label>
    <label class="field"><span>О себе</span><textarea name="public-bio" data-max-chars="240" rows="3">${escapeHtml(ownProfile.bio)}</textarea></label>
    <label class="field"><span>Статус</span><select name="public-status">${profileStatuses.map((status) => `<option${status === ownProfile.status ? ' selected' : ''}>${status}</option>`).join('')}</select></label>
    <label class="field"><span>Цвет обложки</span><input type="color" name="public-color" value="${profileColor(ownProfile.color)}"></label>
    <label class="field"><span>Аватар · PNG, JPEG, WebP до 512 КБ</span><input type="file" name="public-avatar" accept="image/png,image/jpeg,image/webp"></label>
    ${ownProfile.image ? '<label class="field check"><input type="checkbox" name="remove-avatar"> Вернуть стандартный аватар</label>' : ''}
    <p class="profile-error" data-profile-error role="alert" hidden></p>`;
}

function profileError(form, message) {
  const line = form.querySelector('[data-profile-error]');
  if (!line) return;
  line.textContent = message;
  line.hidden = !message;
}

function profileFieldEdited(control) {
  if (!control) return false;
  if (control.localName === 'select') {
    return control.selectedIndex !== Math.max(0, [...control.options].findIndex((option) => option.defaultSelected));
  }
  // A colour input gives its value in lower case whatever the markup said.
  return control.type === 'color' ? control.value !== control.defaultValue.toLowerCase() : control.value !== control.defaultValue;
}

function readProfileImage(file) {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onerror = () => reject(new Error('read'));
    reader.onload = () => {
      const url = String(reader.result);
      const image = new Image();
      image.src = url;
      image.decode().then(() => resolve(url), reject);
    };
    reader.readAsDataURL(file);
  });
}

async function submitPublicProfile(form) {
  profileError(form, '');
  const file = form.elements['public-avatar']?.files?.[0];
  if (file && (!profileImageTypes.includes(file.type) || file.size > profileFileLimit)) {
    profileError(form, 'Выберите PNG, JPEG или WebP до 512 КБ.');
    return;
  }
  let image = form.elements['remove-avatar']?.checked ? '' : ownProfile.image;
  if (file) {
    const submit = form.querySelector('[type="submit"]');
    if (submit) submit.disabled = true;
    try {
      image = await readProfileImage(file);
    } catch (error) {
      profileError(form, 'Не удалось прочитать изображение.');
      return;
    } finally {
      if (submit) submit.disabled = false;
    }
    if (!form.isConnected || !dialog.open) return;
  }
  // A field left as the editor drew it keeps the stored value, which another tab may have saved since.
  const value = (name, stored) => (profileFieldEdited(form.elements[name]) ? form.elements[name].value : stored);
  const status = value('public-status', ownProfile.status);
  Object.assign(ownProfile, {
    name: document.documentElement.dataset.accountName || '',
    bio: String(value('public-bio', ownProfile.bio) ?? '').trim(),
    status: profileStatuses.includes(status) ? status : 'В сети',
    color: profileColor(value('public-color', ownProfile.color)),
    image,
  });
  const stored = saveProfileData(profileKey, ownProfile);
  closeDialog();
  render();
  showNotice(stored ? 'Профиль сохранён' : 'Профиль обновлён до закрытия страницы');
}

function accountSettingsFields() {
  return `<label class="field"><span>Имя профиля</span><input readonly value="${ownProfileName()}"></label>
    <label class="field"><span>ID пользователя</span><input readonly value="u-${liveAccountId}"></label>`;
}

settings.publicProfile = { title: 'Профиль пользователя', pages: [['Профиль', () => '', '']] };
settings.editPublicProfile = { title: 'Редактировать профиль', pages: [['Профиль', editPublicProfileFields, 'Сохранить']] };
settings.paperAppSettings = {
  title: 'Настройки приложения',
  pages: [
    ['Профиль', editPublicProfileFields, 'Сохранить'],
    ['Голос и видео', () => voicePreferencesPage(), 'Сохранить'],
    ['Учётная запись', accountSettingsFields, ''],
    ['Внешний вид', () => '<p>Тема оформления: Стандартная</p>', ''],
  ],
};

// ---- Listeners ----

dialog.addEventListener('click', (event) => {
  const tab = event.target.closest('[data-profile-tab]');
  if (tab) selectProfileTab(tab);
});

dialog.addEventListener('keydown', (event) => {
  const tab = event.target.closest?.('[data-profile-tab]');
  if (!tab) return;
  const tabs = [...dialog.querySelectorAll('[data-profile-tab]')];
  const index = tabs.indexOf(tab);
  const next = { Home: 0, End: tabs.length - 1, ArrowLeft: (index + tabs.length - 1) % tabs.length,
    ArrowRight: (index + 1) % tabs.length }[event.key];
  if (next === undefined) return;
  event.preventDefault();
  selectProfileTab(tabs[next]);
});
