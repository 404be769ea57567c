"""A real WebSocket client (Debian's python3-websockets) calling the service.

Usage: python_client.py PORT ALLOWED_ORIGIN UNDECIDED_ORIGIN
Prints one JSON object: for each step the reply and the close code the client saw.
"""
import asyncio
import json
import sys

import websockets


async def call(url, message, origin=None):
    """Sends one request (a text, or a list of fragments) and returns (reply, close code)."""
    async with websockets.connect(url, origin=origin, close_timeout=30) as ws:
        await ws.send(iter(message) if isinstance(message, list) else message)
        reply = await asyncio.wait_for(ws.recv(), 30)
        await asyncio.wait_for(ws.wait_closed(), 30)
        return {"reply": reply, "close": ws.close_code}


async def refused(url, origin):
    try:
        async with websockets.connect(url, origin=origin) as ws:
            await ws.send('{"FuncCode":5,"param0":4}')
            return {"reply": await ws.recv()}
    except websockets.exceptions.InvalidStatusCode as e:
        return {"status": e.status_code}


async def main():
    port, allowed, undecided = sys.argv[1], sys.argv[2], sys.argv[3]
    url = "ws://127.0.0.1:%s" % port
    r = {}
    r["random"] = await call(url, json.dumps({"FuncCode": 5, "param0": 16}))
    r["random_fragments"] = await call(url, ['{"FuncCode":', "6,", '"param0":12}'])
    r["large"] = await call(url, json.dumps({"FuncCode": 5, "param0": 8, "pad": "x" * 900000}))
    r["not_found"] = await call(url, json.dumps({"FuncCode": 60}))
    r["localhost"] = await call("ws://localhost:%s/any/path" % port, '{"FuncCode":5,"param0":2}')
    r["bad_length"] = await call(url, json.dumps({"FuncCode": 5, "param0": 0}))
    r["error_code"] = await call(url, json.dumps({"FuncCode": 7}))
    r["error_message"] = await call(url, json.dumps({"FuncCode": 8}))
    r["allowed_origin"] = await call(url, json.dumps({"FuncCode": 5, "param0": 4}), origin=allowed)
    r["undecided_origin"] = await refused(url, undecided)
    r["undecided_origin_again"] = await refused(url, undecided)
    # Certificate choice through the dialog, then the chosen certificate's subject and serial.
    r["choose_always"] = await call(url, json.dumps({"FuncCode": 0, "param0": 0}))
    r["choose"] = await call(url, json.dumps(
        {"FuncCode": 1, "param0": "SC", "param1": "", "param2": "", "param3": "", "param4": "",
         "param5": "", "param6": "RSA"}))
    r["subject"] = await call(url, json.dumps({"FuncCode": 3, "param0": 0, "param1": ""}, ensure_ascii=False))
    r["serial"] = await call(url, json.dumps({"FuncCode": 3, "param0": 2, "param1": ""}))
    # An RSA attached signature with the chosen certificate, its verification, and the content.
    data = "签名数据 line 1\nline 2 \"quoted\" 誠運 C:\\temp"
    r["data"] = data
    r["sign"] = await call(url, json.dumps({"FuncCode": 13, "param0": "", "param1": data}, ensure_ascii=False))
    r["verify"] = await call(url, json.dumps({"FuncCode": 15, "param0": r["sign"]["reply"]}))
    r["source"] = await call(url, json.dumps({"FuncCode": 17}))
    print(json.dumps(r, ensure_ascii=False))


asyncio.run(main())
