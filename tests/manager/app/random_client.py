"""Asks the local signing service for 16 random bytes with Debian's python3-websockets.

Usage: random_client.py PORT. Prints the reply; fails when the service cannot be reached.
"""
import asyncio
import json
import sys

import websockets


async def main():
    async with websockets.connect("ws://127.0.0.1:%s" % sys.argv[1], open_timeout=10, close_timeout=10) as ws:
        await ws.send(json.dumps({"FuncCode": 5, "param0": 16}))
        print(await asyncio.wait_for(ws.recv(), 30))


asyncio.run(main())
