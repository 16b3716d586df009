// The station's page: tiles drawn from the station's live channel, the
// buttons sent back over it. No library: every file the page needs is the
// station's own.
"use strict";

const tiles = document.getElementById("tiles");
const template = document.getElementById("tile");
const channelLabel = document.getElementById("channel");
const summary = document.getElementById("summary");
const message = document.getElementById("message");
let socket = null;
let seats = [];

// The seats' keys in the attendant's words; a key not listed shows as it is.
const linkTexts = {
  ok: "正常", "not-yet": "尚未发送", "no-carrier": "网线未连接", "interface-down": "网口已关闭",
  "no-address": "无控制器网络地址", unreachable: "发送失败", "no-endpoint": "端口无法打开",
};
const interlockTexts = { restraint: "安全带", gate: "门", occupancy: "座椅感应", local_stop: "本地急停" };
const rampTexts = { prepare: "中位准备", rise: "上升", fall: "下降", park: "停到中位" };
const reasonTexts = {
  "remote-start-not-allowed": "座椅不允许远程启动", "bad-percent": "强度超出范围",
  "bad-minutes": "分钟数超出范围", "interlock-open:restraint": "安全带未扣好",
  "interlock-open:gate": "门未关", "interlock-open:occupancy": "座椅无人",
  "interlock-open:local_stop": "本地急停未复位", "interlock-open:module": "安全模块断开", "no-such-game": "没有这个游戏", "unknown-command": "未知命令",
};
const commandTexts = {
  fall: "平台下降", "stop-game": "停止游戏", estop: "平台急停", "estop-release": "取消急停",
  "ride-timer": "计时", intensity: "强度", prepare: "平台准备", rise: "平台上升", "start-game": "启动游戏",
};

function say(text) {
  message.textContent = text;
  clearTimeout(say.timer);
  say.timer = setTimeout(() => { message.textContent = ""; }, 5000);
}

function timeLeft(seconds) {
  const s = Math.max(0, Math.round(seconds));
  return Math.floor(s / 60) + ":" + String(s % 60).padStart(2, "0");
}

function interlockText(dd, interlocks) {
  dd.textContent = "";
  const keys = Object.keys(interlocks || {});
  if (keys.length === 0) { dd.textContent = "未配置"; return; }
  for (const key of keys) {
    const value = interlocks[key];
    const bad = key === "module" ? value !== "up" : value !== "closed";
    const span = document.createElement("span");
    span.textContent = (key === "module" ? "模块" : interlockTexts[key] || key) + " " +
      (key === "module" ? (value === "up" ? "在线" : "离线") : (value === "closed" ? "闭合" : "断开")) + " ";
    if (bad) span.className = "open";
    dd.appendChild(span);
  }
}

function element(index) {
  let el = tiles.querySelector(`[data-seat="${index}"]`);
  if (el) return el;
  el = template.content.firstElementChild.cloneNode(true);
  el.dataset.seat = index;
  el.addEventListener("click", (event) => {
    const button = event.target.closest("button[data-command]");
    if (button) command(index, button.dataset.command, el);
  });
  tiles.appendChild(el);
  return el;
}

function draw(tile) {
  seats[tile.index] = tile;
  const el = element(tile.index);
  const s = tile.state;
  const was = el.dataset.reach;
  el.dataset.colour = tile.colour;
  el.dataset.reach = tile.reach;
  el.dataset.updated = String(Date.now());
  el.querySelector(".name").textContent = tile.name;
  el.querySelector(".status").textContent = tile.status;
  if (tile.reach === "unreachable" && tile.reason) el.title = tile.address + ": " + tile.reason;
  else el.title = tile.address;
  el.querySelector(".game").textContent = s && s.game ? s.game : "—";
  el.querySelector(".time-left").textContent = s && s.rideTimer !== null && s.rideTimer !== undefined
    ? "剩余 " + timeLeft(s.rideTimer) : "";
  const ramp = s && s.ramp && s.ramp !== "none" ? "，" + (rampTexts[s.ramp] || s.ramp) : "";
  el.querySelector(".link").textContent = s ? (linkTexts[s.link] || s.link) + (s.sent ? "" : "，未发送") + ramp : "—";
  if (s) interlockText(el.querySelector(".interlocks"), s.interlocks);
  else el.querySelector(".interlocks").textContent = "—";
  el.querySelector(".intensity").textContent = s && s.intensity !== undefined ? s.intensity + " %" : "—";
  el.dataset.game = s && s.game ? s.game : "";
  el.dataset.rideTimer = s && s.rideTimer !== null && s.rideTimer !== undefined ? String(s.rideTimer) : "";
  for (const b of el.querySelectorAll("button")) b.disabled = tile.reach !== "live";
  const r = el.querySelector(".result");
  if (tile.reach === "unreachable") {
    clearTimeout(r.timer); // an earlier result's clearing must not take the reason away
    r.className = "result refused";
    r.textContent = tile.reason;
  } else if (was === "unreachable") {
    r.textContent = "";
  }
  const live = seats.filter((t) => t && t.reach === "live").length;
  summary.textContent = `${live} / ${seats.length} 台在线`;
}

function send(object) {
  if (!socket || socket.readyState !== WebSocket.OPEN) { say("与场站的连接已断开"); return false; }
  socket.send(JSON.stringify(object));
  return true;
}

function command(index, name, el) {
  const out = { type: "command", seat: index, command: name };
  if (name === "ride-timer") {
    const minutes = Number(el.querySelector(".minutes").value);
    if (!Number.isInteger(minutes) || minutes < 1) { say("请输入分钟数"); return; }
    out.minutes = minutes;
  } else if (name === "ride-timer-cancel") {
    out.command = "ride-timer";
    out.cancel = true;
  } else if (name === "intensity") {
    const percent = Number(el.querySelector(".percent").value);
    if (!Number.isInteger(percent) || percent < 0 || percent > 100) { say("强度为 0 至 100"); return; }
    out.percent = percent;
  }
  const result = el.querySelector(".result");
  result.className = "result";
  result.textContent = "已发送…";
  send(out);
}

function result(m) {
  const el = tiles.querySelector(`[data-seat="${m.seat}"]`);
  if (!el) return;
  const r = el.querySelector(".result");
  r.className = m.ok ? "result" : "result refused";
  r.textContent = (m.ok ? "已执行" : "被拒绝：" + (reasonTexts[m.reason] || m.reason || "")) + "（" + (commandTexts[m.command] || m.command || "") + "）";
  clearTimeout(r.timer);
  r.timer = setTimeout(() => { r.textContent = ""; }, 8000);
}

document.getElementById("stop-all").addEventListener("click", () => {
  // Sent at once: a stop that asks first is a stop that comes late.
  if (send({ type: "stop-all" })) say("已向所有座椅发送下降");
});

async function connect() {
  channelLabel.dataset.state = "connecting";
  channelLabel.textContent = "正在连接场站";
  let ticket;
  try {
    const r = await fetch("/ticket", { cache: "no-store", credentials: "same-origin" });
    if (r.status === 403) { location.reload(); return; }
    ticket = await r.json();
  } catch (e) {
    setTimeout(connect, 1000);
    return;
  }
  const scheme = location.protocol === "https:" ? "wss://" : "ws://";
  const ws = new WebSocket(scheme + location.hostname + ":" + ticket.port + "/");
  socket = ws;
  ws.onopen = () => ws.send(JSON.stringify({ type: "hello", ticket: ticket.ticket }));
  ws.onmessage = (event) => {
    let m;
    try { m = JSON.parse(event.data); } catch (e) { return; }
    if (m.type === "seats") {
      channelLabel.dataset.state = "open";
      for (const tile of m.seats) draw(tile);
    } else if (m.type === "tile") {
      draw(m.tile);
    } else if (m.type === "result") {
      result(m);
    } else if (m.type === "stop-all") {
      if (m.unreachable && m.unreachable.length) say("无法连接：" + m.unreachable.join("、"));
    } else if (m.type === "error") {
      say(m.reason);
    }
  };
  ws.onclose = () => {
    if (socket !== ws) return;
    socket = null;
    channelLabel.dataset.state = "closed";
    channelLabel.textContent = "与场站的连接已断开，正在重连";
    setTimeout(connect, 1000);
  };
}

connect();
