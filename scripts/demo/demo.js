// The demonstration page of Ketravo's local signing service: one button per FuncCode (the table is
// in service.js), one WebSocket per request, as web pages call the service. Each request and its
// reply go to the log beside the buttons, newest first; after a failure the page shows the error
// code (7) and message (8).
"use strict";

const portParameter = new URLSearchParams(location.search).get("port");
const givenPort = ketravoService.servicePort(portParameter);
const serviceAddress = "ws://127.0.0.1:" + (givenPort ?? ketravoService.defaultPort);
const $ = id => document.getElementById(id);
const fields = {get: id => $(id).value, set: (id, value) => { $(id).value = value; }};

// One request on its own connection: the reply text, or null when the connection closed without
// one (the service is not running, or the user refused this page).
function call(request) {
  return new Promise(resolve => {
    let reply = null;
    let ws;
    try {
      ws = new WebSocket(serviceAddress);
    } catch (e) {
      resolve(null);
      return;
    }
    ws.onopen = () => ws.send(JSON.stringify(request));
    ws.onmessage = e => { reply = e.data; };
    ws.onclose = () => resolve(reply);
  });
}

function line(entry, className, text) {
  const pre = document.createElement("pre");
  pre.className = className;
  pre.textContent = text;
  entry.append(pre);
}

// Runs one operation with a log entry of its own, put first; the log pane is shown from its top.
function run(op) {
  const entry = document.createElement("div");
  entry.className = "entry";
  entry.dataset.code = op.code;
  line(entry, "label", op.code + " " + op.name);
  if (!$("logEmpty").hidden) {
    $("logEmpty").hidden = true;
    $("intro").open = false;  // the log's room from now on
  }
  $("log").prepend(entry);
  $("logPane").scrollTop = 0;
  return ketravoService.run(op, fields, call, (part, value) => {
    if (part === "request") line(entry, "request", "→ " + JSON.stringify(value));
    if (part === "reply")
      line(entry, "reply", "← " + (value === null ? "(没有回答：Ketravo 是否在运行，本页是否已被允许？)" : JSON.stringify(value)));
    if (part === "error") line(entry, "error", "错误 " + value.errorCode + "：" + value.errorMessage);
    if (part === "earlierError")
      line(entry, "note", "请求前已有的错误 " + value.errorCode + "：" + value.errorMessage +
                          "（服务保留最近一次失败的错误，成功不清除它；本请求没有改变它）");
  });
}

// The chosen certificate (GetCertInfo type 8) into a field.
async function chosenInto(field) {
  const result = await run(ketravoService.chosenCertificate);
  if (!result.failed) $(field).value = result.reply;
  return result;
}

// `last` is the latest run's result. `step` fills fields and clicks a button as a user would, for
// whoever drives the page (the end-to-end test): {set: {id: value}, code: N} or {set, into: id}.
window.demo = {
  last: Promise.resolve(null),
  step(s) {
    for (const [id, value] of Object.entries(s.set || {})) $(id).value = value;
    const selector = s.into !== undefined ? `button[data-into="${s.into}"]` : `button[data-code="${s.code}"]`;
    document.querySelector(selector).click();
    return this.last;
  },
};

function build() {
  for (const family of ketravoService.families) {
    const box = document.createElement("fieldset");
    const legend = document.createElement("legend");
    legend.textContent = family.title;
    box.append(legend);
    for (const op of family.ops) {
      const b = document.createElement("button");
      b.textContent = op.code + " " + op.name;
      b.dataset.code = op.code;
      b.onclick = () => { window.demo.last = run(op); };
      box.append(b);
    }
    $("families").append(box);
  }
  for (const b of document.querySelectorAll("button[data-into]"))
    b.onclick = () => { window.demo.last = chosenInto(b.dataset.into); };
  $("service").textContent = serviceAddress;
  if (portParameter !== null && givenPort === null)
    $("service").textContent += "（port 参数无效，已用默认端口）";
  $("address").value = location.origin + "/";
  // The files the page writes go to the demonstration folder, which scripts/serve-demo names in
  // the page; without it the fields stay empty rather than name a file in a shared folder.
  const folder = document.querySelector('meta[name="ketravo-demo-folder"]').content;
  for (const input of document.querySelectorAll("input[data-file]"))
    if (folder) input.value = folder + "/" + input.dataset.file;
}

build();
