"""Calls the local signing service with Debian's python3-websockets, as a local program does.

Usage: service_client.py PORT [REQUEST ...]. Sends each request (JSON text; by default one for 16
random bytes) on a connection of its own and prints each reply on a line; fails when the service
cannot be reached.
"""
import asyncio
import json
import sys

import websockets


async def main():
    requests = sys.argv[2:] or [json.dumps({"FuncCode": 5, "param0": 16})]
    for request in requests:
        async with websockets.connect("ws://127.0.0.1:%s" % sys.argv[1], open_timeout=10, close_timeout=10) as ws:
            await ws.send(request)
            print(await asyncio.wait_for(ws.recv(), 30), flush=True)


asyncio.run(main())
