"use strict";
const $ = (id) => document.getElementById(id);
const TOKEN_KEY = "tarnvale.token";
let uptimeBase = null;
let control = {token: false, home: false};

function text(id, value) { $(id).textContent = (value === undefined || value === null || value === "") ? "—" : String(value); }

function setLevel(card, level) {
  card.classList.remove("ok", "warn", "bad");
  if (level) card.classList.add(level);
}

function duration(seconds) {
  seconds = Math.floor(seconds);
  const d = Math.floor(seconds / 86400), h = Math.floor(seconds % 86400 / 3600),
        m = Math.floor(seconds % 3600 / 60), s = seconds % 60;
  const two = (n) => String(n).padStart(2, "0");
  return (d > 0 ? d + " d " : "") + two(h) + ":" + two(m) + ":" + two(s);
}

function clock(iso) {
  const t = new Date(iso);
  return isNaN(t) ? "—" : t.toLocaleTimeString("es", {hour12: false});
}

function showStatus(st) {
  text("radio-state", st.radio.state);
  text("radio-model", st.radio.model);
  setLevel($("radio-card"), st.radio.state === "enlazada" ? "ok" : st.radio.state === "cerrada" ? "bad" : "warn");
  const r = st.reflector;
  text("reflector-label", r.protocol ? r.label : "sin reflector");
  text("link-state", r.link);
  $("reflector-note").textContent = !r.protocol ? "" : r.home ? "reflector inicial" : "fuera del reflector inicial";
  setLevel($("reflector-card"), r.link === "enlazado" ? "ok" : r.link === "desvinculado" ? "" : r.link === "caído" || r.link === "error" ? "bad" : "warn");
  showTalking(st.talking);
  uptimeBase = {seconds: st.uptime_s, at: Date.now()};
  tick();
}

function showTalking(over) {
  $("talking").classList.toggle("on", !!over);
  text("talker", over ? over.talker : "");
  $("talker-direction").textContent = over ? over.direction_text : "";
}

function showHeard(list) {
  const body = $("heard");
  body.replaceChildren();
  if (!list.length) {
    const tr = body.insertRow(); const td = tr.insertCell();
    td.colSpan = 5; td.className = "muted"; td.textContent = "Nadie todavía";
    return;
  }
  for (const o of list) {
    const tr = body.insertRow();
    tr.className = "heard-row";
    const cells = [clock(o.start), o.talker || "—", o.direction_text, o.duration_s.toFixed(1) + " s", o.end];
    cells.forEach((v, i) => {
      const td = tr.insertCell(); td.textContent = v;
      if (i === 3) td.className = "num";
      if (i === 4) td.className = "hide-sm";
    });
  }
}

function tick() {
  if (uptimeBase) text("uptime", duration(uptimeBase.seconds + (Date.now() - uptimeBase.at) / 1000));
}

async function refresh() {
  try {
    const [st, heard] = await Promise.all([
      fetch("/api/status", {cache: "no-store"}).then((r) => r.json()),
      fetch("/api/heard", {cache: "no-store"}).then((r) => r.json())]);
    showStatus(st);
    showHeard(heard.heard);
  } catch (e) {
    $("conn").textContent = "sin conexión con el programa";
  }
}

function listen() {
  const events = new EventSource("/api/events");
  events.onopen = () => { $("conn").textContent = "en vivo"; refresh(); };
  events.onerror = () => { $("conn").textContent = "reconectando…"; };
  events.addEventListener("over_start", (e) => showTalking(JSON.parse(e.data)));
  for (const name of ["over_end", "link_up", "link_down", "radio", "reflector"]) {
    events.addEventListener(name, refresh);
  }
}

// Control: the token (remembered by this browser once it worked), the reflector by id or name,
// and the three buttons.

function say(message, kind) {
  const m = $("control-msg");
  m.textContent = message;
  m.className = kind;
}

function busy(on) {
  for (const id of ["btn-link", "btn-unlink", "btn-home"]) $(id).disabled = on;
}

async function loadControl() {
  try {
    control = await fetch("/api/control", {cache: "no-store"}).then((r) => r.json());
  } catch (e) {
    return;
  }
  $("token-row").hidden = !control.token;
  $("btn-home").hidden = !control.home;
  if (control.token && !$("token").value) $("token").value = localStorage.getItem(TOKEN_KEY) || "";
}

// Sends a control request; returns its answer, or null after telling what went wrong.
async function post(path, body, reflector) {
  const headers = {"Content-Type": "application/json"};
  const token = control.token ? $("token").value.trim() : "";
  if (control.token && !token) {
    say("Escribí el token para cambiar el reflector.", "error");
    return null;
  }
  if (token) headers["Authorization"] = "Bearer " + token;
  let res;
  busy(true);
  try {
    res = await fetch(path, {method: "POST", headers, body: JSON.stringify(body), cache: "no-store"});
  } catch (e) {
    say("Sin conexión con el programa.", "error");
    return null;
  } finally {
    busy(false);
  }
  let data = {};
  try { data = await res.json(); } catch (e) { data = {}; }
  if (res.ok) {
    if (token) localStorage.setItem(TOKEN_KEY, token);
    return data;
  }
  if (res.status === 401) {
    say("Token incorrecto: el reflector no cambió.", "error");
  } else if (data.code === "unknown_reflector") {
    say("Reflector desconocido: «" + reflector + "». Elegí uno de la lista.", "error");
  } else {
    say("El servidor rechazó el pedido" + (data.error ? ": " + data.error : "") + ".", "error");
  }
  return null;
}

async function link() {
  const reflector = $("reflector").value.trim();
  if (!reflector) {
    say("Escribí el ID o el nombre de un reflector.", "error");
    return;
  }
  const done = await post("/api/link", {reflector}, reflector);
  if (done) say("Enlazando con " + done.target + "…", "done");
}

async function unlink() {
  if (await post("/api/unlink", {})) say("Desenlazando…", "done");
}

async function home() {
  const done = await post("/api/home", {});
  if (done) say("Volviendo a " + done.target + "…", "done");
}

function suggestionLabel(h) {
  const where = h.protocol === "FCS" ? " · sala " + h.room : h.room ? " · módulo " + h.room : "";
  return h.protocol + (h.id ? " #" + h.id : "") + " · " + h.name + where;
}

let suggestionSeq = 0;
let suggestionTimer = null;
async function suggest() {
  const seq = ++suggestionSeq;
  const query = $("reflector").value.trim();
  const list = $("reflector-hosts");
  if (!query) { list.replaceChildren(); return; }
  let found;
  try {
    found = await fetch("/api/hosts?q=" + encodeURIComponent(query), {cache: "no-store"}).then((r) => r.json());
  } catch (e) {
    return;
  }
  if (seq !== suggestionSeq || !found.hosts) return;  // an older answer after a newer one
  list.replaceChildren(...found.hosts.map((h) => {
    const option = document.createElement("option");
    option.value = h.text;
    option.label = suggestionLabel(h);
    return option;
  }));
}

$("btn-link").addEventListener("click", link);
$("btn-unlink").addEventListener("click", unlink);
$("btn-home").addEventListener("click", home);
$("reflector").addEventListener("input", () => {
  clearTimeout(suggestionTimer);
  suggestionTimer = setTimeout(suggest, 150);
});
$("reflector").addEventListener("keydown", (e) => { if (e.key === "Enter") link(); });

loadControl();
refresh();
listen();
setInterval(tick, 1000);
