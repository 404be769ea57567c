"""Python's websockets client calling the service over [::1], as browsers do for "localhost".

Usage: loopback_client.py PORT ALLOWED_ORIGIN
Prints one JSON object: per step the reply, or the HTTP status of a refused upgrade.
"""
import asyncio
import json
import sys

import websockets

RANDOM = '{"FuncCode":5,"param0":8}'


async def call(url, origin=None, host_header=None):
    """One request over [::1]; `host_header` names another host in the URL (and so in Host)."""
    port = int(sys.argv[1])
    if host_header:
        url = "ws://%s:%d" % (host_header, port)
    try:
        async with websockets.connect(url, origin=origin, host="::1", port=port, open_timeout=30,
                                      close_timeout=30) as ws:
            await ws.send(RANDOM)
            return {"reply": await asyncio.wait_for(ws.recv(), 30)}
    except websockets.exceptions.InvalidStatusCode as e:
        return {"status": e.status_code}


async def main():
    port, allowed = sys.argv[1], sys.argv[2]
    url = "ws://[::1]:%s" % port
    r = {
        "program": await call(url),
        "localhost": await call(url, host_header="localhost"),
        "page": await call(url, origin=allowed),
        "foreign_host": await call(url, host_header="evil.example"),
    }
    print(json.dumps(r))


asyncio.run(main())
