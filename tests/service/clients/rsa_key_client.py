"""A real WebSocket client (Debian's python3-websockets) calling the RSA rows of the service with a
certificate whose private key is held on a USB key.

Usage: rsa_key_client.py PORT SIGNER_CERT_B64 RECIPIENT_CERT_B64 WORK_DIR
The signer's certificate is chosen first (code 1); every signature is made with it on its key.
Prints one JSON object: each step's reply.
"""
import base64
import hashlib
import json
import os
import sys

import connections
from steps import Steps


async def main():
    port, signer, recipient, work = sys.argv[1:5]
    path = lambda name: os.path.join(work, name)
    data = "中文签名 RSA 数据"
    with open(path("in.txt"), "wb") as f:
        f.write("文件内容\0binary".encode("utf-8"))
    # The service signs the text's CP936 bytes.
    digest = base64.b64encode(hashlib.sha1(data.encode("gbk")).digest()).decode()
    r = {"data": data}
    step = Steps(port, r)

    await step("choose", 1, "SC", "", "", "", "", signer, "RSA")
    # Raw signatures.
    sig = await step("sign", 19, "", data)
    await step("verify", 21, sig, data, signer)
    sig_hash = await step("sign_hash", 53, "", digest)
    await step("verify_hash", 54, sig_hash, digest, signer)
    await step("sign_file", 20, "", path("in.txt"), path("in.sig"))
    await step("verify_file", 22, "", path("in.sig"), path("in.txt"), signer)
    await step("md5", 4, "MD5RSA", "DES3CBC")
    await step("sign_md5", 19, "", data)
    await step("sha1", 4, "SHA1RSA", "DES3CBC")
    # PKCS #7 signatures.
    detached = await step("detach", 9, "", data)
    await step("verify_detach", 11, detached, data)
    detached_file = await step("detach_file", 10, "", path("in.txt"), "")
    await step("verify_detach_file", 12, detached_file, "", path("in.txt"))
    attached = await step("attach", 13, "", data)
    await step("verify_attach", 15, attached)
    await step("source", 17)
    await step("attach_file", 14, "", path("in.txt"), path("in.p7"))
    await step("content_path", 18, path("content.out"))
    await step("verify_attach_file", 16, path("in.p7"))
    # Signed envelopes for the recipient, opened with the recipient's key.
    signed = await step("signed_envelope", 27, "", data, recipient)
    await step("open_signed", 29, signed)
    await step("signed_envelope_file", 28, "", path("in.txt"), recipient, path("in.senv"))
    await step("open_signed_file", 30, path("in.senv"), path("in.senv.out"))
    await step("error_code", 7)
    print(json.dumps(r, ensure_ascii=False))


connections.run(main())
