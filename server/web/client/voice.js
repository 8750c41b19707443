// voice.js: voice poll and writes, rooms, dock, stage, room members, join popover, drag and drop, the member menu,
// hover cards, channel statuses and member preferences.
//
// Calls into other files:
//   core.js     state, conceptState, concept, dialog, dialogContext, settings, render, openDialog, closeDialog,
//               escapeHtml, icon, iconButton, avatar, field, check, selected, showNotice, loadProfileData,
//               saveProfileData, shareStoredData, copyPublicId, liveRequest, readJson
//   core.js     focusSelector, fieldCaret, restoreFocus, keepChildren (a redraw of the voice rooms alone), personScrolled
//   shell.js    liveAccountId, serverWithProfile, currentChannel, showLocalMenu, paperChannelRow, focusInReach,
//               channelListToggle, hideMenu, landFocus
//   admin.js    adminServer, adminRoom, adminCategory, channelMenuRow, hideChannelMenu
//   members.js  liveDirectory, liveDirectoryReady, liveIsOwner, mentionLiveMember, liveMemberNoteKey, liveRosterCache,
//               drawLiveRosterWindow, liveMemberById, openLiveMemberProfile, liveMemberAnchor, closeLiveMemberContext
//   profiles.js ownProfile, profileAvatar, paperIdentity, openProfileWindow
//   screen.js   releaseLocalStream, renderScreenViewer, refreshScreenViewer, screenPreviewArt, screenPickerOpen
//   messages.js closeOtherMenusForPaper, closePaperMessageMenu

// ---- presence state ----

let liveVoiceRooms = new Map();
let liveVoicePeople = new Map();
let liveVoiceChannels = new Set(['lobby', 'team', 'afk']);
// The channel list of the last snapshot, mirrored again into a channel model that another tab wrote.
let heardVoiceChannels = null;
let voiceCanMove = false;
let voiceRequest = 0;
let voiceWritePending = false;
let voicePollPending = false;
let draggedVoiceMember = null;
let queuedVoiceSnapshot = null;
// The last applied rooms and people as text, so an unchanged snapshot costs one string comparison.
let voiceRoomsSignature = '[]';
let voicePeopleSignature = '[]';
// Stale rooms are swept once, on the first snapshot that arrives after the directory told us who owns the server.
let voiceStaleRoomsSwept = false;

function serverPresence() {
  return liveVoiceRooms;
}

function memberVoiceRoom(index) {
  for (const [id, room] of liveVoiceRooms) if (room.members.has(index)) return id;
  return null;
}

function mayMoveVoiceMembers() {
  return voiceCanMove;
}

function voiceTime(since) {
  const seconds = Math.max(0, Math.floor((Date.now() - Number(since)) / 1000));
  const minutes = Math.floor(seconds / 60) % 60;
  return `${Math.floor(seconds / 3600)}:${String(minutes).padStart(2, '0')}:${String(seconds % 60).padStart(2, '0')}`;
}

function liveVoicePerson(id) {
  return liveVoicePeople.get(Number(id)) ?? null;
}

// The profile window's activity line, or nothing outside voice.
function profileVoiceActivity(index) {
  const roomId = memberVoiceRoom(index);
  const room = roomId && liveVoiceRooms.get(roomId);
  if (!room || !adminRoom(roomId)) return '';
  const doing = room.streams.has(index) ? 'Демонстрация экрана' : 'В голосовом канале';
  return `<p class="profile-voice-activity">${icon('speaker')}<span><bdi>${escapeHtml(voiceRoomName(roomId))}</bdi> · ${doing}</span> ${memberClock(room, index)}</p>`;
}

function voiceMemberName(index) {
  if (index === -1) return ownProfile.name;
  return liveVoicePeople.get(index)?.name ?? `u-${index}`;
}

function voiceRoomName(id) {
  return adminRoom(id)?.name ?? id;
}

// ---- requests ----

const voiceUnavailable = 'Голосовой сервер недоступен';
const voiceBusy = 'Подождите: голосовой запрос ещё выполняется';

// One voice write: the answer's JSON (an empty object for 204), or null after its notice.
async function voiceWrite(path, method, body, fallback) {
  let response;
  try {
    response = await liveRequest(path, {
      method,
      headers: { 'Content-Type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
  } catch {
    showNotice(voiceUnavailable);
    return null;
  }
  if (response.status === 204) return {};
  const answer = await readJson(response);
  if (answer === null) {
    showNotice(voiceUnavailable);
    return null;
  }
  if (!response.ok) {
    showNotice(typeof answer.error === 'string' && answer.error ? answer.error : fallback);
    return null;
  }
  return answer;
}

async function pollLiveVoice() {
  if (voiceWritePending || voicePollPending) return;
  const generation = voiceRequest;
  voicePollPending = true;
  let snapshot = null;
  try {
    const response = await liveRequest('/api/voice', {}, 4000);
    if (response.ok) snapshot = await readJson(response);
  } catch {
    snapshot = null;
  } finally {
    voicePollPending = false;
  }
  // An answer that was on its way while a write started must not undo that write.
  if (snapshot && generation === voiceRequest && !voiceWritePending) applyVoiceSnapshot(snapshot, false);
}

async function moveLiveVoice(index, channel, from) {
  if (voiceWritePending || (from ?? null) === (channel ?? null)) return false;
  voiceWritePending = true;
  voiceRequest += 1;
  queuedVoiceSnapshot = null;
  try {
    const body = { member_id: index === -1 ? null : index, from: from ?? null, channel: channel ?? null };
    const snapshot = await voiceWrite('/api/voice', 'POST', body, 'Не удалось переместить участника');
    if (!snapshot) return false;
    if (index === -1 && channel && currentChannel()[2]) {
      state.channel = channel;
      conceptState.paperVoiceMembers = true;
    }
    applyVoiceSnapshot(snapshot, true);
    return true;
  } finally {
    voiceWritePending = false;
  }
}

function moveVoiceMember(index, channel) {
  return moveLiveVoice(index, channel, memberVoiceRoom(index));
}

async function saveLiveVoiceChannel(form, id, name) {
  // A refused write keeps its dialog open: say why, or the button seems to do nothing.
  if (voiceWritePending) {
    showNotice(voiceBusy);
    return false;
  }
  voiceWritePending = true;
  voiceRequest += 1;
  const submit = form?.querySelector('[type=submit]');
  if (submit) submit.disabled = true;
  try {
    const path = '/api/voice/channels/' + encodeURIComponent(id);
    const answer = name === null
      ? await voiceWrite(path, 'DELETE', undefined, 'Не удалось сохранить голосовой канал')
      : await voiceWrite(path, 'PUT', { name }, 'Не удалось сохранить голосовой канал');
    return answer !== null;
  } finally {
    voiceWritePending = false;
    if (submit) submit.disabled = false;
  }
}

// ---- applying a snapshot ----

function buildVoiceRooms(participants) {
  const rooms = new Map();
  const people = new Map();
  for (const person of participants) {
    const index = person.id === liveAccountId ? -1 : person.id;
    let room = rooms.get(person.channel);
    if (!room) {
      room = { members: new Set(), since: person.joined_at, joinedAt: new Map(), streams: new Map() };
      rooms.set(person.channel, room);
    }
    room.members.add(index);
    room.joinedAt.set(index, person.joined_at);
    if (person.joined_at < room.since) room.since = person.joined_at;
    if (index !== -1) people.set(person.id, { name: person.name, status: 'В голосовом', bio: '' });
  }
  return { rooms, people };
}

function roomsSignature(rooms) {
  const list = [];
  for (const [id, room] of rooms) list.push([id, [...room.joinedAt]]);
  return JSON.stringify(list);
}

function mirrorHeardVoiceChannels() {
  if (heardVoiceChannels) mirrorVoiceChannels(heardVoiceChannels);
}

// Mirrors the server's channel list into the local model; true when anything changed.
function mirrorVoiceChannels(channels) {
  heardVoiceChannels = channels;
  const server = adminServer();
  const listed = new Set();
  let changed = false;
  for (const channel of channels) {
    listed.add(channel.id);
    const room = adminRoom(channel.id);
    if (!room) {
      const category = adminCategory('1') ? '1' : null;
      server.rooms.push({ id: channel.id, name: channel.name, voice: true, category, acl: null });
      changed = true;
    } else if (room.name !== channel.name) {
      room.name = channel.name;
      changed = true;
    }
  }
  const gone = [...liveVoiceChannels].filter((id) => !listed.has(id));
  // A member who is not the owner cannot re-create a room, so rooms the server forgot while this browser was
  // closed would only answer 404; the owner keeps them, and joining one creates it again.
  if (!voiceStaleRoomsSwept && liveDirectoryReady) {
    voiceStaleRoomsSwept = true;
    if (!liveIsOwner()) {
      for (const room of server.rooms) if (room.voice && !listed.has(room.id) && !gone.includes(room.id)) gone.push(room.id);
    }
  }
  for (const id of gone) {
    const before = server.rooms.length;
    server.rooms = server.rooms.filter((room) => room.id !== id);
    if (server.rooms.length !== before) changed = true;
    if (state.channel === id) state.channel = 'general';
  }
  liveVoiceChannels = listed;
  return changed;
}

function applyVoiceSnapshot(snapshot, force) {
  if (draggedVoiceMember && !force) {
    queuedVoiceSnapshot = snapshot;
    return;
  }
  const { rooms, people } = buildVoiceRooms(Array.isArray(snapshot.participants) ? snapshot.participants : []);
  const oldRoom = memberVoiceRoom(-1);
  const newRoom = [...rooms].find(([, room]) => room.members.has(-1))?.[0] ?? null;
  if (oldRoom && oldRoom === newRoom) {
    const stream = liveVoiceRooms.get(oldRoom).streams.get(-1);
    if (stream) rooms.get(newRoom).streams.set(-1, stream);
  } else if (oldRoom) {
    // The entry is already gone from the new records, so the release has nothing left to redraw by itself.
    liveVoiceRooms.get(oldRoom).streams.delete(-1);
    releaseLocalStream(false);
    conceptState.camera = false;
    if (state.channel === oldRoom && newRoom) state.channel = newRoom;
  }
  conceptState.room = newRoom;
  let changed = mirrorVoiceChannels(Array.isArray(snapshot.channels) ? snapshot.channels : []);
  const canMove = snapshot.can_move === true;
  if (canMove !== voiceCanMove) changed = true;
  const roomsText = roomsSignature(rooms);
  const peopleText = JSON.stringify([...people]);
  const presenceChanged = roomsText !== voiceRoomsSignature || peopleText !== voicePeopleSignature;
  const before = { rooms: liveVoiceRooms, people: liveVoicePeople };
  const shown = state.channel;
  liveVoiceRooms = rooms;
  liveVoicePeople = people;
  voiceCanMove = canMove;
  voiceRoomsSignature = roomsText;
  voicePeopleSignature = peopleText;
  if (!changed && !presenceChanged) return;
  // The members list keeps its rows as text, and theirs carry who may be dragged out of which room.
  liveRosterCache = null;
  // A change of channels, of one's own room or of the shown channel draws the whole page; the drafts, the focus and
  // the caret stay there as over any redraw.
  if (changed || oldRoom !== newRoom || shown !== state.channel || !redrawVoiceRooms(before)) {
    const join = keptVoiceJoin();
    render();
    join();
  }
}

// Every full redraw closes the join popover; one that a snapshot makes opens it again where it stood, unless its own
// room changed: renamed, deleted, or the person sits in it now. A room that changes every few seconds must not take
// the button away under the pointer.
function keptVoiceJoin() {
  const popover = document.getElementById('voice-join-popover');
  const id = popover?.matches(':popover-open') ? popover.querySelector('[data-voice-join]')?.dataset.voiceJoin : undefined;
  if (id === undefined) return () => {};
  const name = popover.querySelector('.voice-join-name')?.textContent;
  const { left, top } = popover.style;
  const focused = popover.contains(document.activeElement);
  return () => {
    const room = adminRoom(id);
    if (!room?.voice || room.name !== name || memberVoiceRoom(-1) === id || popover.matches(':popover-open')) return;
    popover.showPopover();
    popover.style.left = left;
    popover.style.top = top;
    if (focused) popover.querySelector('[data-voice-join]').focus();
  };
}

// What one room shows: who sits there since when, under which name, and who is live.
function voiceRoomText(room, people) {
  if (!room) return '';
  const list = [];
  for (const [index, since] of room.joinedAt) list.push([index, since, people.get(index)?.name ?? '', room.streams.has(index)]);
  return JSON.stringify(list);
}

// People came, went or moved while the channels, one's own room and the shown channel stayed: only the rooms that
// changed are drawn again. Someone else's change must not take from the person what they have open: only the menus
// and cards that hang from a redrawn entry, row or dock close, and the focus and caret stay. False when a full
// redraw is needed instead.
function redrawVoiceRooms(before) {
  const nav = concept.querySelector('.paper-nav');
  if (!nav) return false;
  const shown = state.channel;
  const ids = new Set([...before.rooms.keys(), ...liveVoiceRooms.keys()]);
  const changed = [...ids].filter((id) =>
    voiceRoomText(before.rooms.get(id), before.people) !== voiceRoomText(liveVoiceRooms.get(id), liveVoicePeople));
  const focused = document.activeElement;
  const focus = focusSelector(focused);
  const caret = fieldCaret(focused);
  const hung = voiceTransients().map(([menu, anchor, close]) =>
    ({ anchor, close, back: menu?.contains(focused) ? focusSelector(anchor) : null }));
  const list = nav.querySelector('.paper-folders');
  const top = list ? voiceListTop(list) : [];
  // The clocks drawn anew read the same second as the ones on screen, so an entry that did not change is kept.
  refreshVoiceClocks();
  for (const id of changed) {
    const item = nav.querySelector(`.paper-row[data-concept="paperChannel"][data-value="${CSS.escape(id)}"]`)?.closest('li');
    const room = adminRoom(id);
    if (item && room) drawVoiceInPlace(item, paperChannelRow(room));
  }
  const dock = nav.querySelector('.voice-dock');
  if (dock && changed.includes(conceptState.room)) drawVoiceInPlace(dock, renderVoiceDock());
  if (changed.includes(shown) && adminRoom(shown)?.voice) {
    const inner = concept.querySelector('.paper-main .paper-inner');
    // The viewer keeps its own element, with the playing picture and the open volume control.
    if (liveVoiceRooms.get(shown)?.streams.has(-1)) refreshScreenViewer();
    else if (inner) keepChildren(inner, voiceFragment(renderVoiceRoomStage(shown)), sameVoiceElement);
    const members = concept.querySelector('.paper-members .voice-room-members');
    if (members) drawVoiceInPlace(members, renderVoiceRoomMembers(shown, true));
  }
  if (list) putVoiceListTop(list, top);
  const results = concept.querySelector('[data-live-roster-results]');
  if (results) drawLiveRosterWindow(results, false);
  for (const { anchor, close, back } of hung) {
    if (!anchor || anchor.isConnected) continue;
    close();
    restoreFocus(back);
  }
  if (focused && !focused.isConnected && !restoreFocus(focus, caret)) landFocus();
  return true;
}

function voiceFragment(markup) {
  const template = document.createElement('template');
  template.innerHTML = markup;
  return template.content;
}

// A room drawn again in place: its row, its roster and every entry of someone who stays are the same elements as
// before, with what hangs from them (a menu, the join popover, the hover card, the focus); only what changed is new.
function drawVoiceInPlace(element, markup) {
  const fresh = voiceFragment(markup).firstElementChild;
  if (!fresh || element.isEqualNode(fresh)) return;
  if (sameVoiceElement(element, fresh)) keepChildren(element, fresh, sameVoiceElement);
  else element.replaceWith(fresh);
}

// Marks the page puts on an element while something hangs from it; the markup never carries them.
const voiceLiveMarks = new Set(['data-menu-open', 'data-voice-drop']);

function sameVoiceElement(old, fresh) {
  return sameShell(old, fresh, voiceLiveMarks);
}

// What stands at the channel list's top edge, down to a roster line, and how far below the edge: a room drawn again
// above it or around it moves nothing the person sees. The next few stand in for one that goes.
function voiceListTop(list) {
  const edge = list.getBoundingClientRect().top + list.clientTop;
  const marks = [];
  for (const element of list.querySelectorAll('.nav-heading, .paper-row, .paper-voice-status, .paper-voice-roster > li')) {
    const box = element.getBoundingClientRect();
    if (!box.height || box.bottom <= edge) continue;
    marks.push([element, box.top - edge]);
    if (marks.length === 4) break;
  }
  return marks;
}

function putVoiceListTop(list, marks) {
  const mark = marks.find(([element]) => element.isConnected && list.contains(element));
  if (!mark) return;
  const off = mark[0].getBoundingClientRect().top - (list.getBoundingClientRect().top + list.clientTop) - mark[1];
  if (Math.abs(off) >= 0.5) list.scrollTop += off;
}

// The transients that can hang from what a room redraw replaces: [the element, what it hangs from, close].
function voiceTransients() {
  const shown = (id) => {
    const element = document.getElementById(id);
    return element && !element.hidden ? element : null;
  };
  const personMenu = shown('paper-member-menu');
  const rowMenu = shown('paper-channel-menu');
  const listMenu = shown('live-member-context');
  const join = document.getElementById('voice-join-popover');
  const joinFor = join?.matches(':popover-open') ? join.querySelector('[data-voice-join]')?.dataset.voiceJoin : undefined;
  const joinRow = joinFor === undefined ? null
    : concept.querySelector(`.paper-nav .paper-row[data-concept="paperChannel"][data-value="${CSS.escape(joinFor)}"]`);
  return [
    [personMenu, personMenu && memberMenuFor?.entry, () => hideMemberMenu()],
    [null, voiceTipEntry, hideVoiceTip],
    [join, joinRow, hideVoiceJoin],
    [rowMenu, rowMenu && channelMenuRow, hideChannelMenu],
    [listMenu, listMenu && liveMemberAnchor, () => closeLiveMemberContext()],
  ];
}

// ---- markup ----

function voiceClock(id) {
  const room = liveVoiceRooms.get(id);
  if (!room) return '';
  return `<time class="voice-clock" data-voice-since="${room.since}" title="Время с первого входа в комнату">${voiceTime(room.since)}</time>`;
}

function memberClock(room, index) {
  const since = room.joinedAt.get(index);
  return `<time class="voice-clock" data-voice-since="${since}" title="Время участника в комнате">${voiceTime(since)}</time>`;
}

function liveLabel(room, index) {
  return room.streams.has(index) ? '<span class="voice-live">В эфире</span>' : '';
}

function voiceEntryAttrs(index, roomId) {
  let attrs = ` data-person="${index}" data-voice-member="${escapeHtml(roomId)}"`;
  if (index !== -1) attrs += ` data-live-member="${index}"`;
  if (index !== -1 && mayMoveVoiceMembers()) attrs += ' draggable="true"';
  return attrs;
}

function voiceEntry(className, index, roomId, room, withClock) {
  return `<button type="button" class="${className}"${voiceEntryAttrs(index, roomId)}>
    ${profileAvatar(index, true)}<span class="voice-entry-name">${escapeHtml(voiceMemberName(index))}</span>
    ${liveLabel(room, index)}${withClock ? memberClock(room, index) : ''}</button>`;
}

function paperVoiceRoster(id) {
  const room = liveVoiceRooms.get(id);
  if (!room) return '';
  const rows = [...room.members].map((index) => `<li>${voiceEntry('voice-roster-member', index, id, room, false)}</li>`);
  return `<ul class="paper-voice-roster" aria-label="Участники голосового канала">${rows.join('')}</ul>`;
}

function renderVoiceRoomStage(id) {
  const room = liveVoiceRooms.get(id);
  if (!room) return '';
  if (room.streams.has(-1)) return renderScreenViewer(id, room);
  return `<div class="voice-stage" aria-label="Участники в комнате">${voiceStageTiles(id, room)}</div>`;
}

function voiceStageTiles(id, room) {
  return [...room.members].map((index) => voiceEntry('voice-tile', index, id, room, true)).join('');
}

function renderVoiceRoomMembers(id, embedded) {
  const room = liveVoiceRooms.get(id);
  const count = room ? room.members.size : 0;
  const rows = room
    ? [...room.members].map((index) => `<li>${voiceEntry('voice-room-member', index, id, room, true)}</li>`).join('')
    : '';
  return `<section class="voice-room-members${embedded ? ' is-embedded' : ''}">
    <h3 class="role-heading">В комнате · ${count}</h3>
    ${rows ? `<ul>${rows}</ul>` : '<p class="voice-room-empty">В комнате пока никого нет.</p>'}</section>`;
}

// Drag attributes for a member row of the live members list.
function serverVoiceDragAttrs(id) {
  if (!mayMoveVoiceMembers() || Number(id) === liveAccountId) return '';
  const room = memberVoiceRoom(Number(id));
  return room ? ` draggable="true" data-server-voice-source="${escapeHtml(room)}"` : '';
}

function renderVoiceDock() {
  const roomId = conceptState.room;
  const room = roomId && liveVoiceRooms.get(roomId);
  let call = '';
  if (room) {
    const streaming = room.streams.has(-1);
    const screen = streaming
      ? `<button type="button" class="voice-call-button" data-action="stopVoiceStream" title="Остановить демонстрацию" ${selected(true)}>${icon('screen')}<span>Остановить демонстрацию</span></button>`
      : `<button type="button" class="voice-call-button" data-action="screen" title="Показать экран">${icon('screen')}<span>Показать экран</span></button>`;
    call = `<div class="voice-call">
      <div class="voice-call-head">
        <span class="voice-call-badge">${icon('speaker')}</span>
        <span class="voice-call-text"><strong>Голосовая комната</strong>
          <small><bdi>${escapeHtml(voiceRoomName(roomId))}</bdi> / <bdi>${escapeHtml(serverWithProfile(state.server).name)}</bdi></small></span>
        ${voiceClock(roomId)}
        ${iconButton('hangup', 'Отключиться от голосового', 'voiceLeave', '', 'voice-hangup')}
      </div>
      <div class="voice-call-actions">
        <button type="button" class="voice-call-button" data-action="voiceCamera" title="Предпросмотр камеры">${icon('camera')}<span>Предпросмотр камеры</span></button>
        ${screen}
        <button type="button" class="voice-call-button" data-action="voicePreferences" title="Голос и видео">${icon('gear')}<span>Голос и видео</span></button>
      </div>
    </div>`;
  }
  return `<footer class="voice-dock">${call}
    <div class="voice-account">${paperIdentity()}
      ${iconButton('mic', 'Микрофон', 'mic', selected(state.mic))}
      ${iconButton('headset', 'Звук', 'deaf', selected(state.deaf))}
      ${iconButton('gear', 'Настройки приложения', 'appSettings')}
    </div></footer>`;
}

function refreshVoiceClocks() {
  for (const clock of document.querySelectorAll('[data-voice-since]')) clock.textContent = voiceTime(clock.dataset.voiceSince);
}

setInterval(refreshVoiceClocks, 1000);

// Fixed elements of the page that voice draws into; made here when the page skeleton lacks them.
function voiceElement(id, make) {
  let element = document.getElementById(id);
  if (!element) {
    element = make();
    element.id = id;
    document.body.append(element);
  }
  return element;
}

// ---- joining ----

function joinPopover() {
  return voiceElement('voice-join-popover', () => {
    const element = document.createElement('div');
    element.setAttribute('popover', 'auto');
    return element;
  });
}

function openVoiceJoin(id, x, y, keyboard) {
  const room = adminRoom(id);
  if (!room?.voice) return;
  const popover = joinPopover();
  popover.className = 'voice-join-popover';
  popover.innerHTML = `<strong class="voice-join-name">${escapeHtml(room.name)}</strong>
    <button type="button" class="voice-join-button" data-voice-join="${escapeHtml(id)}">${icon('headset')}<span>Войти в комнату</span></button>`;
  if (popover.matches(':popover-open')) popover.hidePopover();
  popover.showPopover();
  const box = popover.getBoundingClientRect();
  const left = Math.max(6, Math.min(x - box.width / 2, innerWidth - box.width - 6));
  let top = y - 8 - box.height;
  if (top < 6) top = Math.max(6, Math.min(y + 10, innerHeight - box.height - 6));
  popover.style.left = `${left}px`;
  popover.style.top = `${top}px`;
  if (keyboard) popover.querySelector('button').focus();
}

function hideVoiceJoin() {
  const popover = document.getElementById('voice-join-popover');
  if (popover?.matches(':popover-open')) popover.hidePopover();
}

async function joinVoiceRoom(id) {
  const room = adminRoom(id);
  if (!room?.voice || memberVoiceRoom(-1) === id) return;
  if (liveDirectoryReady && !liveDirectory.rights?.connect_voice) {
    showNotice('Нет права подключаться к голосовым каналам');
    return;
  }
  hideVoiceJoin();
  if (!liveVoiceChannels.has(id) && liveIsOwner() && !(await saveLiveVoiceChannel(null, id, room.name))) return;
  if (!(await moveVoiceMember(-1, id))) return;
  conceptState.paperVoiceMembers = true;
  render();
  focusInReach(concept.querySelector(`.paper-row[data-value="${CSS.escape(id)}"]`), channelListToggle());
}

document.addEventListener('click', (event) => {
  const join = event.target.closest('[data-voice-join]');
  if (join) joinVoiceRoom(join.dataset.voiceJoin);
});

addEventListener('resize', () => {
  hideVoiceJoin();
  hideVoiceTip();
  hideMemberMenu();
});

// ---- drag and drop ----

function voiceDropRow(target) {
  const row = target.closest?.('.paper-row[data-concept="paperChannel"]');
  if (!row || !draggedVoiceMember) return null;
  const id = row.dataset.value;
  return adminRoom(id)?.voice && id !== draggedVoiceMember.from ? row : null;
}

function clearVoiceDropMark() {
  for (const row of concept.querySelectorAll('[data-voice-drop]')) row.removeAttribute('data-voice-drop');
}

function endVoiceDrag() {
  draggedVoiceMember = null;
  clearVoiceDropMark();
  if (queuedVoiceSnapshot && !voiceWritePending) {
    const snapshot = queuedVoiceSnapshot;
    queuedVoiceSnapshot = null;
    applyVoiceSnapshot(snapshot, false);
  }
}

// Capturing, so that a member drag never reaches the channel list's own reordering.
concept.addEventListener('dragstart', (event) => {
  const entry = event.target.closest?.('[data-voice-member][draggable="true"], [data-server-voice-source][draggable="true"]');
  if (!entry || !mayMoveVoiceMembers()) return;
  const id = Number(entry.dataset.liveMember);
  if (!Number.isFinite(id) || id === liveAccountId) return;
  event.stopPropagation();
  draggedVoiceMember = { id, from: entry.dataset.voiceMember ?? entry.dataset.serverVoiceSource };
  // A redraw during the drag takes the entry out of the page, and its dragend then reaches no listener above it;
  // the entry carries its own out with it, so the drag ends however and wherever it ends.
  entry.addEventListener('dragend', endVoiceDrag, { once: true });
  event.dataTransfer.setData('text/plain', voiceMemberName(id));
  event.dataTransfer.effectAllowed = 'move';
  hideVoiceTip();
}, true);

concept.addEventListener('dragover', (event) => {
  if (!draggedVoiceMember) return;
  event.stopPropagation();
  const row = voiceDropRow(event.target);
  if (!row) {
    clearVoiceDropMark();
    return;
  }
  event.preventDefault();
  event.dataTransfer.dropEffect = 'move';
  if (!row.hasAttribute('data-voice-drop')) {
    clearVoiceDropMark();
    row.setAttribute('data-voice-drop', '');
  }
}, true);

concept.addEventListener('dragleave', (event) => {
  if (!draggedVoiceMember) return;
  event.stopPropagation();
  const list = concept.querySelector('.paper-folders');
  if (list && !list.contains(event.relatedTarget)) clearVoiceDropMark();
}, true);

concept.addEventListener('drop', (event) => {
  if (!draggedVoiceMember) return;
  event.stopPropagation();
  const row = voiceDropRow(event.target);
  if (!row) return;
  event.preventDefault();
  const { id, from } = draggedVoiceMember;
  draggedVoiceMember = null;
  clearVoiceDropMark();
  moveLiveVoice(id, row.dataset.value, from);
}, true);

concept.addEventListener('dragend', (event) => {
  if (!draggedVoiceMember && !queuedVoiceSnapshot) return;
  event.stopPropagation();
  endVoiceDrag();
}, true);

// ---- member preferences ----

const memberPrefsKey = 'marovale.member-prefs.v1';
let memberPrefs = readMemberPrefs();
// Volume and mute show only in the member menu, which reads them as it opens.
shareStoredData(memberPrefsKey, () => {
  memberPrefs = readMemberPrefs();
  return false;
});

function readMemberPrefs() {
  const stored = loadProfileData(memberPrefsKey, {});
  return stored && typeof stored === 'object' && !Array.isArray(stored) ? stored : {};
}

function memberPreference(id) {
  const entry = memberPrefs['u-' + id] || {};
  const volume = Number(entry.volume);
  return {
    volume: Number.isFinite(volume) ? Math.min(200, Math.max(0, volume)) : 100,
    muted: entry.muted === true,
    note: typeof entry.note === 'string' ? entry.note : '',
  };
}

function setMemberPreference(id, change) {
  if (Number(id) === liveAccountId || id === -1) return true;
  memberPrefs['u-' + id] = { ...memberPreference(id), ...change };
  return saveProfileData(memberPrefsKey, memberPrefs);
}

// One note per member, in the members list's store and edited in its dialog. Notes written earlier into the voice preferences move
// there once, unless that member already has a note of its own.
function memberNoteText(id) {
  const note = loadProfileData(liveMemberNoteKey(id), '');
  return typeof note === 'string' ? note : '';
}

function foldVoiceNotes() {
  let moved = false;
  for (const [key, entry] of Object.entries(memberPrefs)) {
    if (!entry || typeof entry.note !== 'string' || !/^u-\d+$/.test(key)) continue;
    const id = key.slice(2);
    if (entry.note.trim() && localStorage.getItem(liveMemberNoteKey(id)) === null &&
        !saveProfileData(liveMemberNoteKey(id), entry.note.trim())) continue;
    delete entry.note;
    moved = true;
  }
  if (moved) saveProfileData(memberPrefsKey, memberPrefs);
}

try {
  foldVoiceNotes();
} catch {
  // storage that cannot be read keeps both places as they are
}

// ---- member menu ----

let memberMenuFor = null;

function memberMenu() {
  return voiceElement('paper-member-menu', () => {
    const element = document.createElement('div');
    element.hidden = true;
    return element;
  });
}

function memberMenuMarkup(index) {
  const other = index !== -1;
  const pref = other ? memberPreference(index) : null;
  const inRoom = other && memberVoiceRoom(index) !== null && mayMoveVoiceMembers();
  const item = (command, label, hidden = false) =>
    `<button type="button" role="menuitem" data-member-command="${command}"${hidden ? ' hidden' : ''}>${label}</button>`;
  return `${item('profile', 'Профиль')}
    ${other ? item('mention', 'Упомянуть') : ''}
    ${other ? item('note', memberNoteText(index) ? 'Редактировать заметку' : 'Добавить заметку') : ''}
    ${other ? `<div class="member-menu-volume" data-other-member>
      <label><span>Громкость пользователя <output>${pref.volume} %</output></span>
        <input type="range" name="member-volume" min="0" max="200" step="1" value="${pref.volume}"></label>
      <label class="member-menu-check"><input type="checkbox" name="member-mute"${pref.muted ? ' checked' : ''}><span>Заглушить</span></label>
    </div>` : ''}
    ${inRoom ? `<hr>${item('move', 'Переместить в канал')}${item('disconnect', 'Отключить от канала')}` : ''}
    <hr>${item('copy', 'Копировать ID пользователя')}`;
}

function openMemberMenu(entry, event) {
  const index = Number(entry.dataset.person);
  closeOtherMenusForPaper();
  closePaperMessageMenu();
  memberMenuFor = { index, entry };
  const menu = memberMenu();
  menu.className = 'maro-context-menu paper-member-menu';
  menu.setAttribute('role', 'group');
  menu.setAttribute('aria-label', 'Действия с участником');
  menu.innerHTML = memberMenuMarkup(index);
  hideVoiceTip();
  showLocalMenu(menu, entry, event);
}

function hideMemberMenu(returnFocus = false) {
  const menu = document.getElementById('paper-member-menu');
  if (!menu || menu.hidden) return;
  hideMenu(menu);
  if (returnFocus && memberMenuFor?.entry.isConnected) memberMenuFor.entry.focus();
}

const memberCommands = {
  profile: (index) => (index === -1 ? openProfileWindow(-1) : openLiveMemberProfile(index)),
  mention: (index) => mentionLiveMember(liveMemberById(index) ?? { id: index, name: voiceMemberName(index) }),
  note: (index) => openDialog('liveMemberNote', { member: index }),
  copy: (index) => copyPublicId('u-' + (index === -1 ? liveAccountId : index)),
  move: (index) => openDialog('moveVoiceMember', { member: index }),
  disconnect: (index) => moveVoiceMember(index, null),
};

// One menu per right click: a participant entry also carries the members list's attribute, so the voice menu
// takes the event before the list's own menu sees it.
concept.addEventListener('contextmenu', (event) => {
  const entry = event.target.closest?.('[data-person]');
  if (!entry || !concept.contains(entry)) return;
  event.preventDefault();
  event.stopPropagation();
  openMemberMenu(entry, event);
}, true);

document.addEventListener('click', (event) => {
  const button = event.target.closest('[data-member-command]');
  if (!button || !memberMenuFor) return;
  const { index } = memberMenuFor;
  hideMemberMenu();
  memberCommands[button.dataset.memberCommand]?.(index);
});

function onMemberMenuInput(event) {
  if (!memberMenuFor || !event.target.closest('#paper-member-menu')) return;
  const { name } = event.target;
  if (name !== 'member-volume' && name !== 'member-mute') return;
  const change = name === 'member-volume' ? { volume: Number(event.target.value) } : { muted: event.target.checked };
  if (name === 'member-volume') event.target.previousElementSibling.querySelector('output').textContent = `${event.target.value} %`;
  if (!setMemberPreference(memberMenuFor.index, change)) showNotice('Изменение действует до закрытия страницы');
}

document.addEventListener('input', onMemberMenuInput);
document.addEventListener('change', (event) => {
  if (event.target.name === 'member-mute') onMemberMenuInput(event);
});

document.addEventListener('pointerdown', (event) => {
  const menu = document.getElementById('paper-member-menu');
  if (menu && !menu.hidden && !menu.contains(event.target)) hideMemberMenu();
  hideVoiceTip();
}, true);

document.addEventListener('keydown', (event) => {
  if (event.key !== 'Escape') return;
  hideVoiceTip();
  const menu = document.getElementById('paper-member-menu');
  if (menu && !menu.hidden) {
    event.preventDefault();
    hideMemberMenu(true);
  }
});

// ---- hover card ----

let voiceTipTimer = 0;
let voiceTipEntry = null;

function voiceTip() {
  return voiceElement('voice-member-tip', () => {
    const element = document.createElement('div');
    element.setAttribute('role', 'tooltip');
    element.hidden = true;
    return element;
  });
}

function voiceTipBlocked() {
  return dialog.open || screenPickerOpen() || document.getElementById('voice-join-popover')?.matches(':popover-open');
}

function voiceTipMarkup(index, room) {
  const person = index === -1 ? ownProfile : liveVoicePeople.get(index) ?? { name: voiceMemberName(index), status: 'В голосовом', bio: '' };
  const status = index === -1 ? ownProfile.status : 'В голосовом';
  const stream = room.streams.get(index);
  const live = stream ? `<div class="voice-tip-live"><p><span class="voice-live">В эфире</span> Сейчас стримит · демо</p>
      <div class="voice-tip-art">${screenPreviewArt(stream.group, stream.art, false)}</div>
      <small>${escapeHtml(stream.name)} · статичный кадр</small></div>` : '';
  return `<div class="voice-tip-head">${profileAvatar(index, true)}<div><strong>${escapeHtml(person.name)}</strong>
      <small>${escapeHtml(status)}</small></div></div>${live}
    <p class="voice-tip-time" aria-label="Время в комнате">${icon('speaker')}<time data-voice-since="${room.joinedAt.get(index)}">${voiceTime(room.joinedAt.get(index))}</time></p>
    ${person.bio ? `<p class="voice-tip-bio">${escapeHtml(person.bio)}</p>` : ''}`;
}

function showVoiceTip(entry) {
  const index = Number(entry.dataset.person);
  const room = liveVoiceRooms.get(entry.dataset.voiceMember);
  if (!entry.isConnected || voiceTipBlocked() || !room?.joinedAt.has(index)) return;
  const tip = voiceTip();
  tip.className = 'voice-member-tip';
  tip.innerHTML = voiceTipMarkup(index, room);
  tip.toggleAttribute('data-live', room.streams.has(index));
  tip.hidden = false;
  voiceTipEntry = entry;
  placeVoiceTip(tip, entry);
}

// Beside the entry, right or else left, when there is room; otherwise under it (over it at the window's foot), never
// on the entry itself. An entry outside the open members panel keeps its card off the panel, narrowing the card
// to the room left of the panel on a narrow window.
function placeVoiceTip(tip, entry) {
  const anchor = entry.getBoundingClientRect();
  const panel = concept.querySelector('.live-members-panel');
  const panelLeft = panel && !panel.contains(entry) ? panel.getBoundingClientRect().left : innerWidth;
  const right = (panelLeft > anchor.left ? panelLeft : innerWidth) - 8;
  tip.style.maxWidth = `${right - 8}px`;
  const box = tip.getBoundingClientRect();
  let left = anchor.right + 8;
  let top = anchor.top - 4;
  if (left + box.width > right) left = anchor.left - 8 - box.width;
  if (left < 8) {
    left = Math.min(anchor.left, right - box.width);
    top = anchor.bottom + 4 + box.height <= innerHeight - 8 ? anchor.bottom + 4 : anchor.top - 4 - box.height;
  }
  tip.style.left = `${Math.max(8, left)}px`;
  tip.style.top = `${Math.max(8, Math.min(top, innerHeight - box.height - 8))}px`;
}

function hideVoiceTip() {
  clearTimeout(voiceTipTimer);
  voiceTipEntry = null;
  const tip = document.getElementById('voice-member-tip');
  if (tip) tip.hidden = true;
}

concept.addEventListener('pointerover', (event) => {
  if (event.pointerType !== 'mouse' && event.pointerType !== 'pen') return;
  const entry = event.target.closest('[data-voice-member]');
  if (!entry || entry === voiceTipEntry || entry.contains(event.relatedTarget)) return;
  hideVoiceTip();
  voiceTipEntry = entry;
  voiceTipTimer = setTimeout(() => showVoiceTip(entry), 200);
});

concept.addEventListener('pointerout', (event) => {
  const entry = event.target.closest('[data-voice-member]');
  if (entry && !entry.contains(event.relatedTarget) && entry === voiceTipEntry) hideVoiceTip();
});

concept.addEventListener('focusin', (event) => {
  const entry = event.target.closest('[data-voice-member]');
  if (entry && entry.matches(':focus-visible')) showVoiceTip(entry);
});

concept.addEventListener('focusout', (event) => {
  if (event.target.closest('[data-voice-member]')) hideVoiceTip();
});

document.addEventListener('scroll', (event) => {
  if (personScrolled(event)) hideVoiceTip();
}, true);

// ---- channel statuses ----

const voiceStatusKey = 'marovale.dialogues.voice-status';
const voiceStatuses = readVoiceStatuses();
shareStoredData(voiceStatusKey, () => {
  const stored = readVoiceStatuses();
  voiceStatuses.clear();
  for (const [key, text] of stored) voiceStatuses.set(key, text);
  return true;
});

function readVoiceStatuses() {
  const map = new Map();
  const stored = loadProfileData(voiceStatusKey, {});
  if (!stored || typeof stored !== 'object') return map;
  for (const [key, value] of Object.entries(stored)) {
    if (typeof value === 'string' && value.trim()) map.set(key, [...value.trim()].slice(0, 100).join(''));
  }
  return map;
}

function voiceStatusKeyOf(id) {
  return `${state.server}:${id}`;
}

function voiceStatus(id) {
  return voiceStatuses.get(voiceStatusKeyOf(id)) || '';
}

function storeVoiceStatus(id, text) {
  const trimmed = [...text.trim()].slice(0, 100).join('');
  if (trimmed) voiceStatuses.set(voiceStatusKeyOf(id), trimmed);
  else voiceStatuses.delete(voiceStatusKeyOf(id));
  const saved = saveProfileData(voiceStatusKey, Object.fromEntries(voiceStatuses));
  closeDialog();
  render();
  concept.querySelector(`.paper-voice-status[data-value="${CSS.escape(id)}"]`)?.focus();
  showNotice(!saved ? 'Изменение действует до закрытия страницы' : trimmed ? 'Статус сохранён' : 'Статус удалён');
}

function forgetServerVoiceStatuses(serverIndex) {
  for (const key of [...voiceStatuses.keys()]) if (key.startsWith(`${serverIndex}:`)) voiceStatuses.delete(key);
  return saveProfileData(voiceStatusKey, Object.fromEntries(voiceStatuses));
}

function clearVoiceStatus() {
  if (dialogContext.type === 'voiceStatus') storeVoiceStatus(dialogContext.channel, '');
}

// ---- dialogs ----

function voiceStatusFields() {
  const id = dialogContext.channel;
  const text = voiceStatus(id);
  return `${field(`Статус · <bdi>${escapeHtml(voiceRoomName(id))}</bdi>`,
    `<input name="voice-status" data-max-chars="100" placeholder="Например, собираемся на матч" value="${escapeHtml(text)}">`)}
    ${text ? '<button type="button" class="secondary" data-action="clearVoiceStatus">Удалить статус</button>' : ''}`;
}

function moveVoiceMemberFields() {
  const current = memberVoiceRoom(dialogContext.member);
  const options = adminServer().rooms.filter((room) => room.voice).map((room) =>
    `<option value="${escapeHtml(room.id)}"${room.id === current ? ' selected' : ''}>${escapeHtml(room.name)}</option>`);
  return field('Канал', `<select name="voice-destination"><option value="">Отключить</option>${options.join('')}</select>`);
}

Object.assign(settings, {
  voiceStatus: { title: 'Статус голосового канала', pages: [['Статус', voiceStatusFields, 'Сохранить']] },
  moveVoiceMember: { title: 'Переместить в голосовой канал', pages: [['Канал', moveVoiceMemberFields, 'Переместить']] },
});

function submitVoiceDialog(form) {
  const type = dialogContext.type;
  if (type === 'voiceStatus') return storeVoiceStatus(dialogContext.channel, form.elements['voice-status'].value);
  if (type === 'moveVoiceMember') {
    const target = form.elements['voice-destination'].value || null;
    const member = dialogContext.member;
    closeDialog();
    moveVoiceMember(member, target).then(() => render());
    return;
  }
}
