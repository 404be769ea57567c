"""A local program signing texts as pages send them: half of an emoji cut in two (JSON.stringify
and Python's json.dumps write it as "\\ud83d"), and the old form with bare backslashes next to
characters whose second CP936 byte is a backslash.

Usage: texts_client.py PORT
Prints one JSON object: each step's reply, and the texts meant to be signed.
"""
import asyncio
import json
import sys

import websockets


async def call(url, request):
    async with websockets.connect(url, close_timeout=30) as ws:
        await ws.send(request)
        reply = await asyncio.wait_for(ws.recv(), 30)
        await asyncio.wait_for(ws.wait_closed(), 30)
        return reply


async def main():
    url = "ws://127.0.0.1:%s" % sys.argv[1]
    r = {}

    async def step(name, request):
        r[name] = await call(url, request)

    # An RSA signing certificate for the signatures.
    await step("choose", json.dumps({"FuncCode": 1, "param0": "SC", "param1": "", "param2": "", "param3": "",
                                     "param4": "", "param5": "", "param6": "RSA"}))
    # Half of an emoji: refused before anything is signed, never signed as "/ud83d".
    half = json.dumps({"FuncCode": 13, "param0": "", "param1": "pay 100 yuan \ud83d"})
    assert "\\ud83d" in half
    await step("half", half)
    await step("half_error", json.dumps({"FuncCode": 7}))
    # JSON that does not parse is not read the old way.
    await step("broken", '{"FuncCode":13,"param0":"","param1":"x\\","param2":"y"}')
    # JSON: the text as sent, escapes and all.
    r["json_text"] = "乗誠 pay 100 \\ \"yuan\"\n"
    await step("json", json.dumps({"FuncCode": 13, "param0": "", "param1": r["json_text"]}, ensure_ascii=False))
    # The old form (a bare backslash in a member not read): "乗" (81 5C) and the others stay whole.
    r["old_text"] = "乗誠表 pay 100"
    await step("old", '{"FuncCode":13,"param0":"","param1":"%s","note":"C:\\x"}' % r["old_text"])
    print(json.dumps(r, ensure_ascii=False))


asyncio.run(main())
