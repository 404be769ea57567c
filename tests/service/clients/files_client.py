"""A local program trying the service's file exports with what is no file and paths that change.

Usage: files_client.py PORT FOLDER RECIPIENT_CERT_BASE64
FOLDER holds "fifo" (a FIFO without a writer), "r?.txt" (an envelope file), "secret" (mode 0600)
and "data". Prints one JSON object: each step's reply.
"""
import json
import os
import sys

import connections


async def main():
    port, folder, recipient = sys.argv[1:4]
    url = "ws://127.0.0.1:%s" % port
    path = lambda name: os.path.join(folder, name)
    r = {}

    async def step(name, request):
        text = request if isinstance(request, str) else json.dumps(request, ensure_ascii=False)
        r[name] = await connections.call(name, url, text, wait_closed=True)

    # A FIFO: refused at once, and the service goes on serving.
    await step("fifo_check", {"FuncCode": 51, "param0": path("fifo")})
    await step("fifo_decrypt", {"FuncCode": 26, "param0": path("fifo"), "param1": path("out")})
    await step("fifo_error", {"FuncCode": 7})
    await step("random", {"FuncCode": 5, "param0": 8})
    # A path with a character that CP936 cannot hold is refused, never taken as "r?.txt".
    await step("emoji_check", {"FuncCode": 51, "param0": path("r😀.txt")})
    await step("emoji_error", {"FuncCode": 7})
    await step("emoji_decrypt", {"FuncCode": 26, "param0": path("data.env"), "param1": path("r😀.txt")})
    await step("emoji_encrypt", {"FuncCode": 24, "param0": path("data"), "param1": recipient,
                                 "param2": path("r😀.txt")})
    # ... also read the old way (bare backslashes: no JSON).
    legacy = path("r😀.txt").replace("/", "\\")
    await step("emoji_legacy_check", '{"FuncCode":51,"param0":"%s"}' % legacy)
    # What CP936 holds still reaches its file.
    await step("chinese_decrypt", {"FuncCode": 26, "param0": path("data.env"), "param1": path("中文.txt")})
    # A private file decrypted over stays private.
    await step("secret_decrypt", {"FuncCode": 26, "param0": path("data.env"), "param1": path("secret")})
    print(json.dumps(r, ensure_ascii=False))


connections.run(main())
