"""A real WebSocket client (Debian's python3-websockets) calling the service.

Usage: python_client.py PORT ALLOWED_ORIGIN UNDECIDED_ORIGIN
Prints one JSON object: for each step the reply and the close code the client saw.
"""
import json
import sys

import connections


async def call(name, url, message, origin=None):
    """Sends one request (a text, or a list of fragments) and returns (reply, close code)."""
    async with connections.connect(name, url, origin=origin) as c:
        await c.send(iter(message) if isinstance(message, list) else message)
        reply = await c.recv()
        await c.wait_closed()
        return {"reply": reply, "close": c.close_code}


async def refused(name, url, origin):
    return await connections.reply_or_status(name, url, '{"FuncCode":5,"param0":4}', origin=origin)


async def main():
    port, allowed, undecided = sys.argv[1], sys.argv[2], sys.argv[3]
    url = "ws://127.0.0.1:%s" % port
    r = {}

    async def step(name, message, target=url, origin=None):
        r[name] = await call(name, target, message, origin)

    await step("random", json.dumps({"FuncCode": 5, "param0": 16}))
    await step("random_fragments", ['{"FuncCode":', "6,", '"param0":12}'])
    await step("large", json.dumps({"FuncCode": 5, "param0": 8, "pad": "x" * 900000}))
    await step("not_found", json.dumps({"FuncCode": 60}))
    await step("localhost", '{"FuncCode":5,"param0":2}', target="ws://localhost:%s/any/path" % port)
    await step("bad_length", json.dumps({"FuncCode": 5, "param0": 0}))
    await step("error_code", json.dumps({"FuncCode": 7}))
    await step("error_message", json.dumps({"FuncCode": 8}))
    await step("allowed_origin", json.dumps({"FuncCode": 5, "param0": 4}), origin=allowed)
    r["undecided_origin"] = await refused("undecided_origin", url, undecided)
    r["undecided_origin_again"] = await refused("undecided_origin_again", url, undecided)
    # Certificate choice through the dialog, then the chosen certificate's subject and serial.
    await step("choose_always", json.dumps({"FuncCode": 0, "param0": 0}))
    await step("choose", json.dumps(
        {"FuncCode": 1, "param0": "SC", "param1": "", "param2": "", "param3": "", "param4": "",
         "param5": "", "param6": "RSA"}))
    await step("subject", json.dumps({"FuncCode": 3, "param0": 0, "param1": ""}, ensure_ascii=False))
    await step("serial", json.dumps({"FuncCode": 3, "param0": 2, "param1": ""}))
    # An RSA attached signature with the chosen certificate, its verification, and the content.
    data = "签名数据 line 1\nline 2 \"quoted\" 誠運 C:\\temp"
    r["data"] = data
    await step("sign", json.dumps({"FuncCode": 13, "param0": "", "param1": data}, ensure_ascii=False))
    await step("verify", json.dumps({"FuncCode": 15, "param0": r["sign"]["reply"]}))
    await step("source", json.dumps({"FuncCode": 17}))
    print(json.dumps(r, ensure_ascii=False))


connections.run(main())
