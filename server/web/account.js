'use strict';

const iconTypes = ['image/jpeg', 'image/png', 'image/webp'];
const iconLimit = 5 * 1024 * 1024;
const iconSide = 128;

const accountForm = document.getElementById('account-form');
const setupForm = document.getElementById('setup-form');
const connectForm = document.getElementById('connect-form');
const signIn = document.getElementById('sign-in');
const signUp = document.getElementById('sign-up');
const iconInput = setupForm.elements.icon;
const preview = setupForm.querySelector('.preview');

let mode = 'login';
let previewUrl = null;

document.addEventListener('contextmenu', (event) => event.preventDefault());

function selectMode(next) {
  mode = next;
  const registering = mode === 'register';
  signIn.setAttribute('aria-pressed', String(!registering));
  signUp.setAttribute('aria-pressed', String(registering));
  const password = accountForm.elements.password;
  password.autocomplete = registering ? 'new-password' : 'current-password';
  password.minLength = registering ? 8 : 1;
  accountForm.querySelector('[type=submit]').textContent = registering ? 'Создать аккаунт' : 'Войти';
  accountForm.querySelector('.error').hidden = true;
}

async function post(path, body) {
  const response = await fetch(path, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify(body),
    signal: AbortSignal.timeout(10000),
  });
  if (!response.ok) {
    let answer = {};
    try {
      answer = await response.json();
    } catch {
      answer = {};
    }
    const text = answer !== null && typeof answer === 'object' ? answer.error : undefined;
    throw new Error(text ?? 'Не удалось выполнить запрос.');
  }
  return response;
}

async function submit(form, task) {
  const fieldset = form.querySelector('fieldset');
  const error = form.querySelector('.error');
  fieldset.disabled = true;
  error.hidden = true;
  try {
    await task();
    location.replace('/');
  } catch (failure) {
    error.textContent = (failure && failure.message) || 'Проверь подключение к серверу.';
    error.hidden = false;
  } finally {
    fieldset.disabled = false;
  }
}

function showPreview() {
  if (previewUrl) URL.revokeObjectURL(previewUrl);
  const file = iconInput.files[0];
  previewUrl = file && iconTypes.includes(file.type) && file.size <= iconLimit ? URL.createObjectURL(file) : null;
  if (previewUrl) {
    preview.src = previewUrl;
    preview.hidden = false;
  } else {
    preview.hidden = true;
    preview.removeAttribute('src');
  }
}

// The centred square of the chosen picture, scaled to the icon size, as a PNG data URL.
async function readIcon() {
  const file = iconInput.files[0];
  if (!file) return null;
  if (!previewUrl) throw new Error('Выбери PNG, JPEG или WebP размером до 5 МБ.');
  const image = new Image();
  image.src = previewUrl;
  try {
    await image.decode();
  } catch {
    throw new Error('Не удалось прочитать иконку.');
  }
  const width = image.naturalWidth;
  const height = image.naturalHeight;
  const side = Math.min(width, height);
  const canvas = document.createElement('canvas');
  canvas.width = iconSide;
  canvas.height = iconSide;
  canvas.getContext('2d').drawImage(image, (width - side) / 2, (height - side) / 2, side, side, 0, 0, iconSide, iconSide);
  return canvas.toDataURL('image/png');
}

// Only a bare origin is an address: no user, password, path, query or fragment.
function serverAddress(text) {
  const trimmed = text.trim();
  const candidate = /^https?:\/\//i.test(trimmed) ? trimmed : 'http://' + trimmed;
  let url;
  try {
    url = new URL(candidate);
  } catch {
    return null;
  }
  if (url.protocol !== 'http:' && url.protocol !== 'https:') return null;
  if (url.username || url.password || url.pathname !== '/' || url.search || url.hash) return null;
  if (/[?#]/.test(candidate)) return null;
  return url.href;
}

signIn.addEventListener('click', () => selectMode('login'));
signUp.addEventListener('click', () => selectMode('register'));

for (const choice of document.querySelectorAll('[data-choice]')) {
  choice.addEventListener('click', () => {
    const create = choice.dataset.choice === 'create';
    setupForm.hidden = !create;
    connectForm.hidden = create;
    for (const other of document.querySelectorAll('[data-choice]')) {
      other.setAttribute('aria-expanded', String(other === choice));
    }
    (create ? setupForm.elements.name : connectForm.elements.address).focus();
  });
}

accountForm.addEventListener('submit', (event) => {
  event.preventDefault();
  submit(accountForm, () =>
    post('/api/account/' + mode, {
      name: accountForm.elements.name.value,
      password: accountForm.elements.password.value,
    }),
  );
});

iconInput.addEventListener('change', showPreview);

setupForm.addEventListener('submit', (event) => {
  event.preventDefault();
  submit(setupForm, async () => {
    const icon = await readIcon();
    await post('/api/server/setup', { name: setupForm.elements.name.value, icon });
  });
});

connectForm.addEventListener('submit', (event) => {
  event.preventDefault();
  const error = connectForm.querySelector('.error');
  const address = serverAddress(connectForm.elements.address.value);
  if (!address) {
    error.textContent = 'Введи адрес сервера, например 127.0.0.1:7447.';
    error.hidden = false;
    return;
  }
  error.hidden = true;
  if (window.ipc) {
    window.ipc.postMessage(JSON.stringify({ connect: address }));
  } else {
    location.assign(address);
  }
});

document.getElementById('logout').addEventListener('click', async () => {
  try {
    await post('/api/account/logout', {});
  } catch {
    alert('Не удалось завершить сеанс.');
    return;
  }
  location.reload();
});
