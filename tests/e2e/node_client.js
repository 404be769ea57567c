// Runs every family of the service's FuncCode table with npm's ws, building each request as the
// demonstration page does (scripts/demo/service.js).
// Usage: node node_client.js SERVICE_PORT INPUT_JSON_FILE
// Prints one JSON object: for each step, the request, the reply and, after a failure, the error.
"use strict";

const fs = require("fs");
const path = require("path");
const WebSocket = require("ws");
const service = require(path.join(__dirname, "../../scripts/demo/service.js"));
const steps = require("./steps.js");

const [port, inputFile] = process.argv.slice(2);
const input = JSON.parse(fs.readFileSync(inputFile, "utf8"));
const kReplyMs = 120000;

// One request on its own connection: the reply text, or null when none came.
function call(request) {
  return new Promise(resolve => {
    const ws = new WebSocket("ws://127.0.0.1:" + port);
    let reply = null;
    const deadline = setTimeout(() => ws.terminate(), kReplyMs);
    ws.on("open", () => ws.send(JSON.stringify(request)));
    ws.on("message", (data, isBinary) => { reply = isBinary ? null : data.toString("utf8"); });
    ws.on("error", () => {});
    ws.on("close", () => {
      clearTimeout(deadline);
      resolve(reply);
    });
  });
}

async function main() {
  const values = new Map();
  const fields = {get: id => values.get(id) || "", set: (id, value) => values.set(id, value)};
  const results = {};
  for (const step of steps(input)) {
    for (const [id, value] of Object.entries(step.set || {})) fields.set(id, value);
    const op = step.into !== undefined ? service.chosenCertificate : service.findOp(step.code);
    const result = await service.run(op, fields, call);
    if (step.into !== undefined && !result.failed) fields.set(step.into, result.reply);
    results[step.name] = result;
  }
  process.stdout.write(JSON.stringify(results));
}

main().catch(e => {
  console.error(e);
  process.exit(1);
});
