"""Python's websockets client calling the service over [::1], as browsers do for "localhost".

Usage: loopback_client.py PORT ALLOWED_ORIGIN
Prints one JSON object: per step the reply, or the HTTP status of a refused upgrade.
"""
import json
import sys

import connections

RANDOM = '{"FuncCode":5,"param0":8}'


async def call(name, url, origin=None, host_header=None):
    """One request over [::1]; `host_header` names another host in the URL (and so in Host)."""
    port = int(sys.argv[1])
    if host_header:
        url = "ws://%s:%d" % (host_header, port)
    return await connections.reply_or_status(name, url, RANDOM, origin=origin, host="::1", port=port)


async def main():
    port, allowed = sys.argv[1], sys.argv[2]
    url = "ws://[::1]:%s" % port
    r = {
        "program": await call("program", url),
        "localhost": await call("localhost", url, host_header="localhost"),
        "page": await call("page", url, origin=allowed),
        "foreign_host": await call("foreign_host", url, host_header="evil.example"),
    }
    print(json.dumps(r))


connections.run(main())
