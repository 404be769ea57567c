"""A real WebSocket client (Debian's python3-websockets) calling the SM2 rows of the service.

Usage: sm2_client.py PORT SIGNER_CERT_B64 RECIPIENT_CERT_B64 WORK_DIR
The signer's certificate is chosen first (code 1); every signature is made with it on its key.
Prints one JSON object: each step's reply.
"""
import base64
import json
import os
import sys

import connections
from steps import Steps, call


async def main():
    port, signer, recipient, work = sys.argv[1:5]
    path = lambda name: os.path.join(work, name)
    data = "中文签名 SM2 数据"
    with open(path("in.txt"), "wb") as f:
        f.write("文件内容\0binary".encode("utf-8"))
    r = {"data": data}
    step = Steps(port, r)

    await step("choose", 1, "SC", "", "", "", "", signer, "SM2")
    # Raw signatures.
    sig = await step("sign", 31, "", data)
    await step("verify", 33, sig, data, signer)
    await step("verify_other", 33, sig, data + "!", signer)
    await step("error_code", 7)
    sig64 = await step("sign_base64", 55, base64.b64encode(b"\x00\x01 bytes").decode())
    await step("verify_base64", 56, sig64, base64.b64encode(b"\x00\x01 bytes").decode(), signer)
    await step("sign_file", 32, "", path("in.txt"), path("in.sig"))
    await step("verify_file", 34, "", path("in.sig"), path("in.txt"), signer)
    # Signed data.
    detached = await step("detach", 35, "", data)
    await step("verify_detach", 37, detached, data)
    detached_file = await step("detach_file", 36, "", path("in.txt"), "")
    await step("verify_detach_file", 38, detached_file, "", path("in.txt"))
    attached = await step("attach", 39, "", data)
    await step("verify_attach", 41, attached)
    await step("source", 17)
    r["attach_without_data"] = await call("attach_without_data", step.url, {"FuncCode": 39, "param0": ""})
    await step("attach_file", 40, "", path("in.txt"), path("in.p7"))
    await step("content_path", 18, path("content.out"))
    await step("verify_attach_file", 42, path("in.p7"))
    # Envelopes for the recipient.
    envelope = await step("envelope", 43, data, recipient)
    await step("open", 45, envelope)
    await step("envelope_file", 44, path("in.txt"), recipient, path("in.env"))
    await step("open_file", 46, path("in.env"), path("in.env.out"))
    await step("envelope_text", 44, path("in.txt"), recipient, "")
    signed = await step("signed_envelope", 47, "", data, recipient)
    await step("open_signed", 49, signed)
    await step("signed_envelope_file", 48, "", path("in.txt"), recipient, path("in.senv"))
    await step("open_signed_file", 50, path("in.senv"), path("in.senv.out"))
    # The key's PIN.
    await step("pin_wrong", 95, "00000000")
    await step("pin_right", 95, "12345678")
    print(json.dumps(r, ensure_ascii=False))


connections.run(main())
