// What the Node clients of the tests share: every wait has a deadline that names what was awaited,
// a connection that fails or closes before its reply fails its request at once with its name, and
// the whole run has a deadline that says which step was under way.
"use strict";

const WebSocket = require("ws");

const kReplyMs = 120000;  // one reply: a request with a dialog or two

function withDeadline(promise, ms, what) {
  let timer;
  const expired = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error("no answer within " + ms + " ms: " + what)), ms);
  });
  return Promise.race([promise, expired]).finally(() => clearTimeout(timer));
}

// One request on a connection of its own, named `name`: the reply text once the service has closed
// the connection. Rejects at once when the connection fails, or closes before the reply.
function request(name, url, text, ms = kReplyMs) {
  return new Promise((resolve, reject) => {
    const ws = new WebSocket(url);
    let reply = null;
    const fail = why => {
      clearTimeout(timer);
      ws.terminate();
      reject(new Error(name + ": " + why));
    };
    const timer = setTimeout(() => fail(reply === null ? "no reply within " + ms + " ms" : "no close within " + ms + " ms"), ms);
    ws.on("open", () => ws.send(text));
    ws.on("message", (data, isBinary) => {
      if (isBinary) fail("a binary reply");
      else reply = data.toString("utf8");
    });
    ws.on("error", e => fail(e.message));
    ws.on("close", (code, reason) => {
      if (reply === null) return fail("closed with code " + code + (reason.length ? " (" + reason + ")" : "") + " before its reply");
      clearTimeout(timer);
      resolve(reply);
    });
  });
}

// Runs `main(step)`, where `step(what)` names what is under way. A failure, or a run longer than
// `ms`, ends the process at once (status 1) with what failed or what was under way.
function runClient(main, ms) {
  let current = "the start";
  const timer = setTimeout(() => {
    console.error("FAILED: the run was not done within " + ms + " ms; under way: " + current);
    process.exit(1);
  }, ms);
  main(what => { current = what; }).then(() => clearTimeout(timer), e => {
    console.error("FAILED: " + (e.stack || e));
    process.exit(1);
  });
}

module.exports = {withDeadline, request, runClient, kReplyMs};
