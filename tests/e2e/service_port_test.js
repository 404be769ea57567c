// The demonstration page's "port" parameter: a port of digits alone, else the default (null).
"use strict";

const assert = require("assert");
const path = require("path");
const service = require(path.join(__dirname, "../../scripts/demo/service.js"));

const cases = [
  ["26748", 26748], ["1", 1], ["65535", 65535], ["08080", 8080],
  ["0", null], ["65536", null], ["99999", null], ["123456", null], ["", null], [null, null],
  ["1@127.0.0.2:21431", null], ["26748@evil.example", null], ["127.0.0.2:21431", null],
  ["80/x", null], ["-1", null], ["+80", null], [" 80", null], ["80 ", null], ["8e3", null], ["0x50", null],
  ["８０", null],
];
for (const [text, port] of cases) assert.strictEqual(service.servicePort(text), port, JSON.stringify(text));
assert.strictEqual(service.defaultPort, 26748);
console.log("ok " + cases.length);
