// Runs every family of the service's FuncCode table with npm's ws, building each request as the
// demonstration page does (scripts/demo/service.js).
// Usage: node node_client.js SERVICE_PORT INPUT_JSON_FILE
// Prints one JSON object: for each step, the request, the reply and, after a failure, the error. A
// connection that fails or closes without its reply ends the run at once, naming its step.
"use strict";

const fs = require("fs");
const path = require("path");
const {request, runClient} = require("./deadlines.js");
const service = require(path.join(__dirname, "../../scripts/demo/service.js"));
const steps = require("./steps.js");

const [port, inputFile] = process.argv.slice(2);
const input = JSON.parse(fs.readFileSync(inputFile, "utf8"));
const kRunMs = 420000;  // about 70 steps on a loaded machine, with sanitizers (their TIMEOUT is longer)

runClient(async under => {
  const values = new Map();
  const fields = {get: id => values.get(id) || "", set: (id, value) => values.set(id, value)};
  const results = {};
  for (const step of steps(input)) {
    under("step " + step.name);
    for (const [id, value] of Object.entries(step.set || {})) fields.set(id, value);
    const op = step.into !== undefined ? service.chosenCertificate : service.findOp(step.code);
    // Each request on its own connection, named by its step and FuncCode.
    const call = r => request("step " + step.name + " (FuncCode " + r.FuncCode + ")", "ws://127.0.0.1:" + port,
                              JSON.stringify(r));
    const result = await service.run(op, fields, call);
    if (step.into !== undefined && !result.failed) fields.set(step.into, result.reply);
    results[step.name] = result;
  }
  process.stdout.write(JSON.stringify(results));
}, kRunMs);
