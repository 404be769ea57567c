"""Two pages on two origins calling the service in turn, each as if alone (python3-websockets).

Usage: origins_client.py PORT ORIGIN_A ORIGIN_B RECIPIENT_CERT_BASE64 FOLDER
Page A changes the library's settings and names a content file; page B chooses a certificate,
signs, verifies into files and fails a request. Prints one JSON object: each step's reply.
"""
import json
import os
import sys

import connections


async def main():
    port, a, b, recipient, folder = sys.argv[1:6]
    url = "ws://127.0.0.1:%s" % port
    r = {}

    async def step(name, origin, request):
        r[name] = await connections.call(name, url, json.dumps(request, ensure_ascii=False), origin=origin,
                                         wait_closed=True)

    # A's algorithms are A's alone.
    await step("a_algorithm", a, {"FuncCode": 4, "param0": "MD5RSA", "param1": "DESCBC"})
    await step("b_envelope", b, {"FuncCode": 23, "param0": "for B", "param1": recipient})
    await step("a_envelope", a, {"FuncCode": 23, "param0": "for A", "param1": recipient})
    # A names a content file; B chooses a certificate through the dialog (A's choose type and
    # record stay as they were), signs, and verifies from a file.
    a_content = os.path.join(folder, "a-content.txt")
    b_content = os.path.join(folder, "b-content.txt")
    await step("a_content_path", a, {"FuncCode": 18, "param0": a_content})
    await step("b_choose_always", b, {"FuncCode": 0, "param0": 0})
    await step("b_choose", b, {"FuncCode": 1, "param0": "SC", "param1": "", "param2": "", "param3": "",
                               "param4": "", "param5": "", "param6": "RSA"})
    await step("a_subject", a, {"FuncCode": 3, "param0": 0, "param1": ""})
    await step("a_error_code", a, {"FuncCode": 7})
    await step("b_sign", b, {"FuncCode": 13, "param0": "", "param1": "B 的原文"})
    with open(os.path.join(folder, "b.p7"), "w") as f:
        f.write(r["b_sign"])
    await step("b_verify_file", b, {"FuncCode": 16, "param0": os.path.join(folder, "b.p7")})
    await step("b_content_path", b, {"FuncCode": 18, "param0": b_content})
    await step("b_verify_file_again", b, {"FuncCode": 16, "param0": os.path.join(folder, "b.p7")})
    # B's verified content is B's; A has verified nothing.
    await step("b_verify", b, {"FuncCode": 15, "param0": r["b_sign"]})
    await step("a_source", a, {"FuncCode": 17})
    await step("b_source", b, {"FuncCode": 17})
    # Each sees its own last error.
    await step("b_fail", b, {"FuncCode": 5, "param0": 0})
    await step("a_error_code_again", a, {"FuncCode": 7})
    await step("a_error_message", a, {"FuncCode": 8})
    await step("b_error_code", b, {"FuncCode": 7})
    await step("b_error_message", b, {"FuncCode": 8})
    # A failure that sets the code the library already holds is still the failing origin's.
    await step("a_fail_alike", a, {"FuncCode": 5, "param0": 0})
    await step("a_error_code_alike", a, {"FuncCode": 7})
    print(json.dumps(r, ensure_ascii=False))


connections.run(main())
