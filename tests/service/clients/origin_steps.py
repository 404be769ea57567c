"""Requests sent in turn by pages of several origins and by local programs (python3-websockets).

Usage: origin_steps.py PORT STEPS_FILE
STEPS_FILE holds a JSON list of [name, origin, request]: origin null sends no Origin header (a
local program). Prints one JSON object: each step's reply under its name.
"""
import json
import sys

import connections


async def main():
    port, steps_file = sys.argv[1:3]
    with open(steps_file, encoding="utf-8") as f:
        steps = json.load(f)
    url = "ws://127.0.0.1:%s" % port
    replies = {}
    for name, origin, request in steps:
        replies[name] = await connections.call(name, url, json.dumps(request, ensure_ascii=False), origin=origin)
    print(json.dumps(replies, ensure_ascii=False))


connections.run(main())
