// How the demonstration page judges a reply, with Node alone, against a service that keeps its
// last error as Ketravo's does: until the next failure, never cleared by a success. A file
// operation's empty reply is judged by the last error before and after it.
"use strict";

const assert = require("assert");
const path = require("path");
const service = require(path.join(__dirname, "../../scripts/demo/service.js"));

const messages = {"0": "成功", "-10101001": "参数错误", "-10101025": "打开文件失败"};

// Runs `op` against a service whose last error is `earlier` and which answers `reply`, setting
// `sets` as the last error when it is given; returns the result and what the page was shown.
async function judge(code, earlier, reply, sets) {
  let last = earlier;
  const call = async request => {
    if (request.FuncCode === 7) return last;
    if (request.FuncCode === 8) return messages[last];
    if (sets !== undefined) last = sets;
    return reply;
  };
  const shown = [];
  const values = new Map();
  const fields = {get: id => values.get(id) || "", set: (id, value) => values.set(id, value)};
  const result = await service.run(service.findOp(code), fields, call, (part, value) => {
    if (part === "error" || part === "earlierError") shown.push(part + " " + value.errorCode + " " + value.errorMessage);
  });
  return {failed: result.failed, shown: shown.join("; ")};
}

const cases = [
  // [what, code, earlier error, reply, error the request sets, failed, shown]
  ["a file operation fails: its error", 36, "0", "", "-10101025", true, "error -10101025 打开文件失败"],
  ["one fails after another's failure", 36, "-10101001", "", "-10101025", true, "error -10101025 打开文件失败"],
  ["one succeeds after a failure: the error is earlier", 36, "-10101001", "", undefined, false,
   "earlierError -10101001 参数错误"],
  ["one succeeds with no failure before", 10, "0", "", undefined, false, ""],
  ["a text reply tells its success itself", 36, "-10101001", "MIIB", undefined, false, ""],
  ["an rc reply tells its failure itself", 12, "-10101001", "-1", "-10101025", true, "error -10101025 打开文件失败"],
  ["an rc reply tells its success itself", 12, "-10101001", "0", undefined, false, ""],
];

(async () => {
  for (const [what, code, earlier, reply, sets, failed, shown] of cases)
    assert.deepStrictEqual(await judge(code, earlier, reply, sets), {failed, shown}, what);
  // Every file operation of the page is judged so.
  for (const code of [10, 14, 20, 24, 28, 32, 36, 40, 48])
    assert.strictEqual(service.findOp(code).kind, "file", String(code));
  console.log("ok " + cases.length);
})().catch(e => {
  console.error(e);
  process.exit(1);
});
