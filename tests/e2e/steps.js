// Every family of the service's FuncCode table in one run, as a user of the demonstration page
// would try them: fields to fill (by their ids on the page), then the button of a FuncCode, or
// "into" for the button that copies the chosen certificate into a field. Both end-to-end clients
// (npm's ws, and headless Chromium clicking the page) run these steps; the test checks the replies.
"use strict";

module.exports = input => {
  const file = name => input.dir + "/" + name;
  return [
    // Settings, random numbers, the error of a failed request.
    {name: "random", set: {randomLength: "16"}, code: 5},
    {name: "random_base64", set: {randomLength: "12"}, code: 6},
    {name: "random_none", set: {randomLength: "0"}, code: 5},
    {name: "algorithm", set: {signAlgorithm: "SHA1RSA", symmetricAlgorithm: "DES3CBC"}, code: 4},
    // RSA: the software signing certificate, chosen in the dialog.
    {name: "always_ask", set: {chooseType: "0"}, code: 0},
    {name: "rsa_choose", code: 1, set: {usage: "SC", subject: input.rsaSubject, serial: "", email: "", issuers: "",
                                         certFilter: "", algorithm: "RSA"}},
    {name: "rsa_subject", set: {infoType: "0", oid: ""}, code: 3},
    {name: "rsa_serial", set: {infoType: "2"}, code: 3},
    {name: "rsa_key_usage", set: {infoType: "7", oid: "2.5.29.15"}, code: 3},
    {name: "rsa_signer", into: "signerCert"},
    {name: "rsa_detach", set: {filter: "", data: input.data}, code: 9},
    {name: "rsa_verify_detach", code: 11},
    {name: "rsa_attach", code: 13},
    {name: "rsa_verify_attach", code: 15},
    {name: "rsa_source", code: 17},
    {name: "rsa_sign", code: 19},
    {name: "rsa_verify_sign", code: 21},
    {name: "rsa_verify_tampered", set: {data: input.data + "!"}, code: 21},
    {name: "rsa_sign_hash", set: {data: input.data, hash: input.hash}, code: 53},
    {name: "rsa_verify_hash", code: 54},
    {name: "rsa_detach_file", set: {dataFile: file("in.bin"), sealedFile: file("rsa.p7s")}, code: 10},
    {name: "rsa_verify_detach_file", code: 12},
    {name: "rsa_attach_file", set: {sealedFile: file("rsa.p7")}, code: 14},
    {name: "rsa_content_path", set: {openedFile: file("rsa.p7.content")}, code: 18},
    {name: "rsa_verify_attach_file", code: 16},
    {name: "rsa_sign_file", set: {sealedFile: file("rsa.sig")}, code: 20},
    {name: "rsa_verify_sign_file", code: 22},
    // RSA envelopes for the software encryption certificate.
    {name: "rsa_envelope", set: {recipient: input.rsaRecipient}, code: 23},
    {name: "rsa_open", code: 25},
    {name: "rsa_signed_envelope", code: 27},
    {name: "rsa_open_signed", code: 29},
    {name: "rsa_envelope_file", set: {sealedFile: file("rsa.env"), openedFile: file("rsa.env.out")}, code: 24},
    {name: "check_envelope_file", code: 51},
    {name: "rsa_open_file", code: 26},
    {name: "rsa_signed_envelope_file", set: {sealedFile: file("rsa.senv"), openedFile: file("rsa.senv.out")}, code: 28},
    {name: "rsa_open_signed_file", code: 30},
    {name: "check_other_file", set: {sealedFile: file("in.bin")}, code: 51},
    // SM2 on the USB key: the signing certificate, chosen in the dialog; the PIN asked once.
    {name: "sm2_choose", set: {usage: "SC", subject: "", algorithm: "SM2"}, code: 1},
    {name: "sm2_algorithm", set: {infoType: "9"}, code: 3},
    {name: "sm2_signer", into: "signerCert"},
    {name: "sm2_sign", set: {filter: "", data: input.data}, code: 31},
    {name: "sm2_verify_sign", code: 33},
    {name: "sm2_sign_base64", code: 55},
    {name: "sm2_verify_base64", code: 56},
    {name: "sm2_detach", code: 35},
    {name: "sm2_verify_detach", code: 37},
    {name: "sm2_attach", code: 39},
    {name: "sm2_verify_attach", code: 41},
    {name: "sm2_source", code: 17},
    {name: "sm2_sign_file", set: {sealedFile: file("sm2.sig")}, code: 32},
    {name: "sm2_verify_sign_file", code: 34},
    {name: "sm2_detach_file", set: {sealedFile: file("sm2.p7s")}, code: 36},
    {name: "sm2_verify_detach_file", code: 38},
    {name: "sm2_attach_file", set: {sealedFile: file("sm2.p7")}, code: 40},
    {name: "sm2_content_path", set: {openedFile: file("sm2.p7.content")}, code: 18},
    {name: "sm2_verify_attach_file", code: 42},
    // SM2 envelopes for the key's encryption certificate.
    {name: "sm2_envelope", set: {recipient: input.sm2Recipient}, code: 43},
    {name: "sm2_open", code: 45},
    {name: "sm2_signed_envelope", code: 47},
    {name: "sm2_open_signed", code: 49},
    {name: "sm2_envelope_file", set: {sealedFile: file("sm2.env"), openedFile: file("sm2.env.out")}, code: 44},
    {name: "sm2_open_file", code: 46},
    {name: "sm2_signed_envelope_file", set: {sealedFile: file("sm2.senv"), openedFile: file("sm2.senv.out")}, code: 48},
    {name: "sm2_open_signed_file", code: 50},
    // The key's PIN; after ClearPin the next signature asks for it again.
    {name: "pin_wrong", set: {pin: "00000000"}, code: 95},
    // A file operation whose input is missing: its reply is empty, as after a success, and the
    // last error before it is the wrong PIN's, so the page tells its own failure by the code.
    {name: "sm2_detach_missing_file", set: {dataFile: file("missing.bin"), sealedFile: file("missing.p7s")}, code: 36},
    {name: "pin_right", set: {pin: input.pin}, code: 95},
    {name: "clear_pin", code: 52},
    {name: "sm2_sign_again", code: 31},
    // An address opened by the desktop.
    {name: "open_address", set: {address: input.address}, code: 1000},
  ];
};
