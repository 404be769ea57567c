// The service's FuncCode table as the demonstration page offers it, and how one operation is
// run: shared by the page (scripts/demo/demo.js) and the Node client of the tests.
//
// A parameter is named by where its value comes from: "id" is the text of the field "id",
// "int:id" its integer, "base64:id" the Base64 of its UTF-8 bytes, "=N" the integer N, and ""
// the empty text.
"use strict";

(function (exports) {
// The reply kinds: "rc" is "0" or "-1"; "text" is empty after a failure; "file" is empty both
// after a failure and after writing its file, so the last error tells; "any" is never a failure.
// `keep` puts a successful reply into a field (a signature or an envelope for the next step).
const families = [
  {title: "证书选择与信息", ops: [
    {code: 0, name: "SetCertChooseType", params: ["int:chooseType"], kind: "rc"},
    {code: 1, name: "SetCertEx", params: ["usage", "subject", "serial", "email", "issuers", "certFilter", "algorithm"], kind: "rc"},
    {code: 2, name: "SetCert", params: ["usage", "subject", "serial", "email", "issuers", "certFilter"], kind: "rc"},
    {code: 3, name: "GetCertInfo", params: ["int:infoType", "oid"], kind: "text"},
  ]},
  {title: "设置、随机数、错误、文件与打开", ops: [
    {code: 4, name: "SetAlgorithm", params: ["signAlgorithm", "symmetricAlgorithm"], kind: "rc"},
    {code: 5, name: "GenRandom", params: ["int:randomLength"], kind: "text"},
    {code: 6, name: "GenRandomEx", params: ["int:randomLength"], kind: "text"},
    {code: 7, name: "GetErrorCode", params: [], kind: "any"},
    {code: 8, name: "GetErrorMessage", params: [], kind: "any"},
    {code: 51, name: "CheckFile", params: ["sealedFile"], kind: "rc"},
    {code: 1000, name: "打开地址", params: ["address"], kind: "any"},
  ]},
  {title: "RSA PKCS #7 签名", ops: [
    {code: 9, name: "DetachSign", params: ["filter", "data"], kind: "text", keep: "signature"},
    {code: 11, name: "VerifyDetachedSign", params: ["signature", "data"], kind: "rc"},
    {code: 13, name: "AttachSign", params: ["filter", "data"], kind: "text", keep: "signature"},
    {code: 15, name: "VerifyAttachedSign", params: ["signature"], kind: "rc"},
    {code: 17, name: "GetAttachedSignSource", params: [], kind: "any"},
    {code: 10, name: "DetachSignEx", params: ["filter", "dataFile", "sealedFile"], kind: "file"},
    {code: 12, name: "VerifyDetachedSignEx", params: ["", "sealedFile", "dataFile"], kind: "rc"},
    {code: 14, name: "AttachSignEx", params: ["filter", "dataFile", "sealedFile"], kind: "file"},
    {code: 18, name: "SetAttachedSignSourceFilePath", params: ["openedFile"], kind: "any"},
    {code: 16, name: "VerifyAttachedSignEx", params: ["sealedFile"], kind: "rc"},
  ]},
  {title: "RSA 裸签名", ops: [
    {code: 19, name: "Sign", params: ["filter", "data"], kind: "text", keep: "signature"},
    {code: 21, name: "VerifySign", params: ["signature", "data", "signerCert"], kind: "rc"},
    {code: 53, name: "SignHash", params: ["filter", "hash"], kind: "text", keep: "signature"},
    {code: 54, name: "VerifySignHash", params: ["signature", "hash", "signerCert"], kind: "rc"},
    {code: 20, name: "SignEx", params: ["filter", "dataFile", "sealedFile"], kind: "file"},
    {code: 22, name: "VerifySignEx", params: ["", "sealedFile", "dataFile", "signerCert"], kind: "rc"},
  ]},
  {title: "RSA 数字信封", ops: [
    {code: 23, name: "EncryptEnvelop", params: ["data", "recipient"], kind: "text", keep: "signature"},
    {code: 25, name: "DecryptEnvelop", params: ["signature"], kind: "text"},
    {code: 27, name: "CreateSignedEnvelop", params: ["filter", "data", "recipient"], kind: "text", keep: "signature"},
    {code: 29, name: "VerifySignedEnvelop", params: ["signature"], kind: "text"},
    {code: 24, name: "EncryptEnvelopEx", params: ["dataFile", "recipient", "sealedFile"], kind: "file"},
    {code: 26, name: "DecryptEnvelopEx", params: ["sealedFile", "openedFile"], kind: "rc"},
    {code: 28, name: "CreateSignedEnvelopEx", params: ["filter", "dataFile", "recipient", "sealedFile"], kind: "file"},
    {code: 30, name: "VerifySignedEnvelopEx", params: ["sealedFile", "openedFile"], kind: "rc"},
  ]},
  {title: "SM2 签名（USB key）", ops: [
    {code: 31, name: "SM2Sign", params: ["filter", "data"], kind: "text", keep: "signature"},
    {code: 33, name: "SM2VerifySign", params: ["signature", "data", "signerCert"], kind: "rc"},
    {code: 55, name: "SM2SignBase64", params: ["base64:data"], kind: "text", keep: "signature"},
    {code: 56, name: "SM2VerifySignBase64", params: ["signature", "base64:data", "signerCert"], kind: "rc"},
    {code: 35, name: "SM2DetachSign", params: ["filter", "data"], kind: "text", keep: "signature"},
    {code: 37, name: "SM2VerifyDetachedSign", params: ["signature", "data"], kind: "rc"},
    {code: 39, name: "SM2AttachSign", params: ["filter", "data"], kind: "text", keep: "signature"},
    {code: 41, name: "SM2VerifyAttachedSign", params: ["signature"], kind: "rc"},
    {code: 32, name: "SM2SignEx", params: ["filter", "dataFile", "sealedFile"], kind: "file"},
    {code: 34, name: "SM2VerifySignEx", params: ["", "sealedFile", "dataFile", "signerCert"], kind: "rc"},
    {code: 36, name: "SM2DetachSignEx", params: ["filter", "dataFile", "sealedFile"], kind: "file"},
    {code: 38, name: "SM2VerifyDetachedSignEx", params: ["", "sealedFile", "dataFile"], kind: "rc"},
    {code: 40, name: "SM2AttachSignEx", params: ["filter", "dataFile", "sealedFile"], kind: "file"},
    {code: 42, name: "SM2VerifyAttachedSignEx", params: ["sealedFile"], kind: "rc"},
  ]},
  {title: "SM2 数字信封", ops: [
    {code: 43, name: "SM2EncryptEnvelop", params: ["data", "recipient"], kind: "text", keep: "signature"},
    {code: 45, name: "SM2DecryptEnvelop", params: ["signature"], kind: "text"},
    {code: 47, name: "SM2CreateSignedEnvelop", params: ["filter", "data", "recipient"], kind: "text", keep: "signature"},
    {code: 49, name: "SM2VerifySignedEnvelop", params: ["signature"], kind: "text"},
    {code: 44, name: "SM2EncryptEnvelopEx", params: ["dataFile", "recipient", "sealedFile"], kind: "rc"},
    {code: 46, name: "SM2DecryptEnvelopEx", params: ["sealedFile", "openedFile"], kind: "rc"},
    {code: 48, name: "SM2CreateSignedEnvelopEx", params: ["filter", "dataFile", "recipient", "sealedFile"], kind: "file"},
    {code: 50, name: "SM2VerifySignedEnvelopEx", params: ["sealedFile", "openedFile"], kind: "rc"},
  ]},
  {title: "PIN", ops: [
    {code: 95, name: "VerifyPin", params: ["pin"], kind: "rc"},
    {code: 52, name: "ClearPin", params: [], kind: "rc"},
  ]},
];

// GetCertInfo for the chosen certificate's Base64, which the page copies into a field.
const chosenCertificate = {code: 3, name: "GetCertInfo", params: ["=8", ""], kind: "text"};

// The service's port from the page's "port" parameter: digits alone, 1 to 65535; null for
// anything else (a host, a sign, a port out of range), which leaves the default: the service is
// always on 127.0.0.1.
const defaultPort = 26748;
function servicePort(text) {
  if (typeof text !== "string" || !/^[0-9]{1,5}$/.test(text)) return null;
  const port = Number(text);
  return port >= 1 && port <= 65535 ? port : null;
}

function findOp(code) {
  for (const family of families)
    for (const op of family.ops)
      if (op.code === code) return op;
  return null;
}

function utf8Base64(text) {
  if (typeof Buffer !== "undefined") return Buffer.from(text, "utf8").toString("base64");
  return btoa(String.fromCharCode(...new TextEncoder().encode(text)));
}

function parameter(spec, fields) {
  if (spec === "") return "";
  if (spec.startsWith("=")) return parseInt(spec.slice(1), 10);
  if (spec.startsWith("int:")) return parseInt(fields.get(spec.slice(4)), 10) || 0;
  if (spec.startsWith("base64:")) return utf8Base64(fields.get(spec.slice(7)));
  return fields.get(spec);
}

function request(op, fields) {
  const r = {FuncCode: op.code};
  op.params.forEach((spec, i) => { r["param" + i] = parameter(spec, fields); });
  return r;
}

// A reply of null means the connection closed without one (no service, or the page was refused).
function failed(op, reply) {
  if (reply === null || reply === "Not Found") return true;
  if (op.kind === "rc") return reply !== "0";
  return op.kind === "text" && reply === "";
}

// Whether the reply alone cannot tell a failure: an empty reply of a file operation.
function replySilent(op, reply) {
  return op.kind === "file" && reply === "";
}

// Runs one operation with `call` (request object -> Promise of the reply text or null) and the
// page's fields ({get(id), set(id, value)}); after a failure it asks for the error code and
// message. `shown` (optional) is told each part as it arrives: ("request" | "reply" | "error" |
// "earlierError", value).
//
// A reply that does not show a failure itself is judged by the last error, asked for before the
// request and after it: the service keeps an origin's last error until its next failure (a
// success never clears it), so a code that changed is this request's failure; one that stayed is
// shown as earlier (the same failure twice looks the same).
async function run(op, fields, call, shown = () => {}) {
  const req = request(op, fields);
  const before = op.kind === "file" ? await call({FuncCode: 7}) : null;
  shown("request", req);
  const reply = await call(req);
  shown("reply", reply);
  const result = {code: op.code, request: req, reply: reply, failed: failed(op, reply)};
  if (replySilent(op, reply)) {
    const errorCode = await call({FuncCode: 7});
    if (errorCode !== null && errorCode !== "0") {
      result.failed = errorCode !== before;
      result.errorCode = errorCode;
      result.errorMessage = await call({FuncCode: 8});
      shown(result.failed ? "error" : "earlierError", result);
    }
  } else if (result.failed && reply !== null) {
    result.errorCode = await call({FuncCode: 7});
    result.errorMessage = await call({FuncCode: 8});
    shown("error", result);
  }
  if (!result.failed && op.keep && reply) fields.set(op.keep, reply);
  return result;
}

exports.families = families;
exports.chosenCertificate = chosenCertificate;
exports.findOp = findOp;
exports.defaultPort = defaultPort;
exports.servicePort = servicePort;
exports.request = request;
exports.run = run;
})(typeof module !== "undefined" ? module.exports : (window.ketravoService = {}));
