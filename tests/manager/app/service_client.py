"""Calls the local signing service with Debian's python3-websockets, as a local program does.

Usage: service_client.py PORT [REQUEST ...]. Sends each request (JSON text; by default one for 16
random bytes) on a connection of its own and prints each reply on a line; fails when the service
cannot be reached.
"""
import json
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../service/clients"))
import connections  # noqa: E402


async def main():
    requests = sys.argv[2:] or [json.dumps({"FuncCode": 5, "param0": 16})]
    for n, request in enumerate(requests):
        print(await connections.call("request %d" % (n + 1), "ws://127.0.0.1:%s" % sys.argv[1], request), flush=True)


connections.run(main())
