// Serves the demonstration page on the loopback address, opens it in headless Chromium and runs
// every family (steps.js) through the page's own fields and buttons, over the DevTools protocol
// (npm's ws). Chromium picks its DevTools port and says which on its standard error.
// Usage: node chromium_driver.js CHROMIUM SERVICE_PORT INPUT_JSON_FILE SCREENSHOT_PNG
// Prints one JSON object: the page's origin, each step's result with the text of its log entry,
// and the errors the page's scripts threw. An error thrown on the page, a request of the page that
// fails, the DevTools connection's end or Chromium's end fails the step under way at once, named,
// as "failure".
"use strict";

const {spawn} = require("child_process");
const fs = require("fs");
const http = require("http");
const os = require("os");
const path = require("path");
const WebSocket = require("ws");
const {withDeadline} = require("./deadlines.js");
const steps = require("./steps.js");

const [chromium, servicePort, inputFile, screenshot] = process.argv.slice(2);
const input = JSON.parse(fs.readFileSync(inputFile, "utf8"));
const demo = path.join(__dirname, "../../scripts/demo");
const kStartMs = 60000;   // Chromium's start, the page's load
const kStepMs = 120000;   // one step: a request or three, a dialog or two

// The page's files and nothing else, on 127.0.0.1 and a free port.
function servePage() {
  const files = {"/": "index.html", "/index.html": "index.html", "/demo.js": "demo.js", "/service.js": "service.js"};
  const server = http.createServer((request, response) => {
    const name = files[new URL(request.url, "http://127.0.0.1").pathname];
    if (!name) {
      response.writeHead(404);
      response.end();
      return;
    }
    const type = name.endsWith(".html") ? "text/html" : "text/javascript";
    response.writeHead(200, {"Content-Type": type + "; charset=utf-8"});
    response.end(fs.readFileSync(path.join(demo, name)));
  });
  return new Promise(resolve => server.listen(0, "127.0.0.1", () => resolve(server)));
}

function startBrowser(profile) {
  const browser = spawn(chromium, [
    "--headless", "--no-sandbox", "--disable-gpu", "--no-first-run", "--disable-background-networking",
    "--disable-component-update", "--disable-sync", "--disable-dev-shm-usage", "--remote-debugging-port=0",
    "--user-data-dir=" + profile, "--window-size=1280,800", "about:blank"],
    {stdio: ["ignore", "ignore", "pipe"]});
  const endpoint = new Promise((resolve, reject) => {
    let seen = "";
    browser.stderr.on("data", chunk => {
      if (seen.length < 65536) seen += chunk;
      const found = /DevTools listening on (ws:\/\/\S+)/.exec(seen);
      if (found) resolve(found[1]);
    });
    browser.on("exit", code => reject(new Error("chromium ended (" + code + "): " + seen)));
  });
  return {browser, endpoint};
}

// A DevTools connection: commands answered by id, events to whoever waits for them. `broken`
// rejects with the first failure: the connection's end, or what break(why) is told; every command
// and event awaited then fails at once.
class DevTools {
  constructor(ws) {
    this.ws = ws;
    this.next = 0;
    this.pending = new Map();
    this.listeners = new Set();
    this.broken = new Promise((_, reject) => { this.break = why => reject(new Error(why)); });
    this.broken.catch(() => {});
    ws.on("close", code => this.break("the DevTools connection closed (" + code + ")"));
    ws.on("error", e => this.break("the DevTools connection failed: " + e.message));
    ws.on("message", data => {
      const message = JSON.parse(data.toString("utf8"));
      const waiting = this.pending.get(message.id);
      if (waiting) {
        this.pending.delete(message.id);
        if (message.error) waiting.reject(new Error(JSON.stringify(message.error)));
        else waiting.resolve(message.result);
        return;
      }
      for (const listener of this.listeners) listener(message);
    });
  }
  send(method, params = {}, sessionId = undefined) {
    const id = ++this.next;
    this.ws.send(JSON.stringify({id, method, params, sessionId}));
    const answered = new Promise((resolve, reject) => this.pending.set(id, {resolve, reject}));
    return this.unlessBroken(answered);
  }
  event(method) {
    const seen = new Promise(resolve => {
      const listener = message => {
        if (message.method !== method) return;
        this.listeners.delete(listener);
        resolve(message.params);
      };
      this.listeners.add(listener);
    });
    return this.unlessBroken(seen);
  }
  // A promise that may be awaited later: its failure counts as handled meanwhile.
  unlessBroken(promise) {
    const raced = Promise.race([promise, this.broken]);
    raced.catch(() => {});
    return raced;
  }
}

async function main() {
  const server = await servePage();
  const origin = "http://127.0.0.1:" + server.address().port;
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), "ketravo-chromium-"));
  const {browser, endpoint} = startBrowser(profile);
  const out = {origin, steps: {}, pageErrors: []};
  try {
    const ws = new WebSocket(await withDeadline(endpoint, kStartMs, "chromium's DevTools address"));
    await withDeadline(new Promise((resolve, reject) => { ws.on("open", resolve); ws.on("error", reject); }),
                       kStartMs, "the DevTools connection");
    const devtools = new DevTools(ws);
    browser.on("exit", code => devtools.break("chromium ended (" + code + ")"));
    const {targetId} = await devtools.send("Target.createTarget", {url: "about:blank"});
    const {sessionId} = await devtools.send("Target.attachToTarget", {targetId, flatten: true});
    const page = (method, params) => devtools.send(method, params, sessionId);
    const requests = new Map();
    devtools.listeners.add(message => {
      const params = message.params;
      if (message.method === "Runtime.exceptionThrown") {
        out.pageErrors.push(params.exceptionDetails);
        const details = params.exceptionDetails;
        devtools.break("the page threw: " + ((details.exception && details.exception.description) || details.text));
      } else if (message.method === "Network.requestWillBeSent") {
        requests.set(params.requestId, params.request.url);
      } else if (message.method === "Network.webSocketCreated") {
        requests.set(params.requestId, params.url);
      } else if (message.method === "Network.loadingFailed" && !params.canceled) {
        devtools.break("the page's request of " + requests.get(params.requestId) + " failed: " + params.errorText);
      } else if (message.method === "Network.webSocketFrameError") {
        devtools.break("the page's connection to " + requests.get(params.requestId) + " failed: " + params.errorMessage);
      }
    });
    await page("Runtime.enable");
    await page("Page.enable");
    await page("Network.enable");
    const loaded = devtools.event("Page.loadEventFired");
    await page("Page.navigate", {url: origin + "/?port=" + servicePort});
    await withDeadline(loaded, kStartMs, "the page's load");

    for (const step of steps(input)) {
      const expression = `demo.step(${JSON.stringify(step)}).then(result => ` +
                         `({result, shown: document.getElementById("log").firstElementChild.innerText}))`;
      const evaluated = await withDeadline(page("Runtime.evaluate", {expression, awaitPromise: true, returnByValue: true}),
                                           kStepMs, "step " + step.name).catch(e => {
        throw new Error("step " + step.name + ": " + e.message);
      });
      if (evaluated.exceptionDetails) {
        out.pageErrors.push(evaluated.exceptionDetails);
        break;
      }
      const {result, shown} = evaluated.result.value;
      out.steps[step.name] = Object.assign(result, {shown});
    }
    const shot = await withDeadline(page("Page.captureScreenshot", {format: "png"}), kStepMs, "the screenshot");
    fs.writeFileSync(screenshot, Buffer.from(shot.data, "base64"));
    await devtools.send("Browser.close").catch(() => {});
  } catch (e) {
    out.failure = String(e.stack || e);
  } finally {
    const ended = new Promise(resolve => browser.exitCode !== null ? resolve() : browser.on("exit", resolve));
    await withDeadline(ended, 10000, "chromium's end").catch(() => {
      browser.kill("SIGKILL");
      return ended;
    });
    fs.rmSync(profile, {recursive: true, force: true});
    server.close();
  }
  process.stdout.write(JSON.stringify(out));
}

main().catch(e => {
  console.error(e);
  process.exit(1);
});
