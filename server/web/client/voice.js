// voice.js: voice poll, rooms, dock, moves.
//
// Calls into other files:
//   core.js     state, conceptState, showNotice, liveRequest, readJson, render
//   admin.js    adminServer, adminCategory, adminRoom

// The channel side of voice: the server's list of voice channels mirrored into the local model, and the owner's
// channel writes. Presence drawing comes with the rest of this file.
let liveVoiceChannels = new Set(['lobby', 'team', 'afk']);
let voiceRequest = 0;
let voiceWritePending = false;
let voicePollPending = false;

async function pollLiveVoice() {
  if (voiceWritePending || voicePollPending) return;
  const generation = voiceRequest;
  voicePollPending = true;
  try {
    const response = await liveRequest('/api/voice', {}, 4000);
    if (!response.ok) return;
    const snapshot = await response.json();
    if (generation === voiceRequest && !voiceWritePending) applyVoiceSnapshot(snapshot, false);
  } catch {
    // the next turn tries again
  } finally {
    voicePollPending = false;
  }
}

// Takes the server's voice channels into the local model; not stored here, only drawn.
function applyVoiceChannels(channels) {
  const server = adminServer();
  const listed = new Set();
  let changed = false;
  for (const channel of channels) {
    listed.add(channel.id);
    const room = adminRoom(channel.id);
    if (!room) {
      server.rooms.push({ id: channel.id, name: channel.name, voice: true, category: adminCategory('1') ? '1' : null, acl: null });
      changed = true;
    } else if (room.name !== channel.name) {
      room.name = channel.name;
      changed = true;
    }
  }
  for (const id of liveVoiceChannels) {
    if (listed.has(id)) continue;
    const at = server.rooms.findIndex((room) => room.id === id);
    if (at >= 0) {
      server.rooms.splice(at, 1);
      changed = true;
    }
    if (state.channel === id) state.channel = 'general';
  }
  liveVoiceChannels = listed;
  return changed;
}

function applyVoiceSnapshot(snapshot, force) {
  if (!snapshot || !Array.isArray(snapshot.channels)) return;
  if (applyVoiceChannels(snapshot.channels)) render();
}

async function saveLiveVoiceChannel(form, id, name) {
  if (voiceWritePending) return false;
  voiceWritePending = true;
  voiceRequest += 1;
  const submit = form?.querySelector('[type=submit]');
  if (submit) submit.disabled = true;
  const init = name === null
    ? { method: 'DELETE', headers: { 'Content-Type': 'application/json' } }
    : { method: 'PUT', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ name }) };
  try {
    const response = await liveRequest('/api/voice/channels/' + encodeURIComponent(id), init);
    if (response.ok) return true;
    const body = await readJson(response);
    if (body === null) showNotice('Голосовой сервер недоступен');
    else showNotice(typeof body.error === 'string' ? body.error : 'Не удалось сохранить голосовой канал');
    return false;
  } catch {
    showNotice('Голосовой сервер недоступен');
    return false;
  } finally {
    voiceWritePending = false;
    if (submit) submit.disabled = false;
  }
}

// Placeholders until this file's feature lands.
function serverPresence() { return new Map(); }
function renderVoiceDock() { return ''; }
function paperVoiceRoster() { return ''; }
function voiceClock() { return ''; }
function renderVoiceRoomStage() { return ''; }
function voiceStatus() { return ''; }
function openVoiceJoin() {}
function moveVoiceMember() { return Promise.resolve(false); }
function clearVoiceStatus() {}
function submitVoiceDialog() {}
function renderVoiceRoomMembers(channelId, embedded) { return ''; }
function liveVoiceDragAttrs(memberId) { return ''; }
function liveVoicePerson(memberId) { return null; }
function profileVoiceActivity(memberId) { return ''; }
function forgetServerVoiceStatuses(serverIndex) {}
