"use strict";

const stateLabels = {
  off: "Остановлен",
  starting: "Запускается…",
  online: "Запущен",
  stopping: "Останавливается…",
};
const statePill = document.getElementById("state");
const addressField = document.getElementById("address");
const cpuReading = document.getElementById("cpu");
const cpuChart = document.getElementById("cpu-chart");
const memoryReading = document.getElementById("memory");
const uptimeReading = document.getElementById("uptime");
const logView = document.getElementById("log");
const commandButtons = {};
const numberFormat = new Intl.NumberFormat("ru-RU", { maximumFractionDigits: 1 });
const maxLogLines = 240;
const maxBars = 30;

for (const button of document.querySelectorAll("button[data-command]")) {
  commandButtons[button.dataset.command] = button;
  button.addEventListener("click", () => window.ipc.postMessage(button.dataset.command));
}
document.getElementById("clear").addEventListener("click", () => logView.replaceChildren());
// A click that focuses the field would collapse the selection made on focus when its mouse
// button comes up; that one mouseup keeps the whole address selected (unless the press dragged
// out a part of it), later clicks place the caret as usual.
let addressFocusedByClick = false;
addressField.addEventListener("mousedown", () => {
  addressFocusedByClick = document.activeElement !== addressField;
});
addressField.addEventListener("focus", () => addressField.select());
addressField.addEventListener("mouseup", (event) => {
  if (!addressFocusedByClick) return;
  addressFocusedByClick = false;
  event.preventDefault();
  if (addressField.selectionStart === addressField.selectionEnd) addressField.select();
});

function showState(state) {
  statePill.textContent = stateLabels[state] ?? state;
  statePill.dataset.state = state;
  commandButtons.start.disabled = state !== "off";
  commandButtons.stop.disabled = state !== "starting" && state !== "online";
  commandButtons.restart.disabled = state !== "online";
  if (state === "off" || state === "starting") {
    addressField.value = "";
    cpuReading.textContent = "—";
    memoryReading.textContent = "—";
    uptimeReading.textContent = "—";
    cpuChart.replaceChildren();
  }
}

function showAddress(value) {
  addressField.value = value;
}

function twoDigits(value) {
  return String(value).padStart(2, "0");
}

function showMetrics(sample) {
  if (statePill.dataset.state !== "online") return;
  cpuReading.textContent = sample.cpu === null ? "—" : numberFormat.format(sample.cpu) + " %";
  memoryReading.textContent = sample.memoryBytes === null
    ? "—"
    : numberFormat.format(sample.memoryBytes / 1048576) + " МиБ";
  const seconds = sample.uptimeSeconds;
  uptimeReading.textContent = [Math.floor(seconds / 3600), Math.floor(seconds / 60) % 60, seconds % 60]
    .map(twoDigits)
    .join(":");
  if (sample.cpu !== null) {
    const bar = document.createElement("div");
    bar.className = "bar";
    bar.style.height = sample.cpu + "%";
    cpuChart.append(bar);
    while (cpuChart.childElementCount > maxBars) cpuChart.firstElementChild.remove();
  }
}

function appendLog(line) {
  const atEnd = logView.scrollHeight - logView.scrollTop - logView.clientHeight <= 48;
  const block = document.createElement("div");
  block.textContent = line;
  logView.append(block);
  while (logView.childElementCount > maxLogLines) logView.firstElementChild.remove();
  if (atEnd) logView.scrollTop = logView.scrollHeight;
}
