"""The key clients' way of calling the service: one request per connection, each reply kept
under the name of its step."""
import json

import connections


async def call(name, url, request):
    return await connections.call(name, url, json.dumps(request, ensure_ascii=False))


class Steps:
    """Calls FuncCode with params in order ("param0", ...) and keeps the reply in replies[name]."""

    def __init__(self, port, replies):
        self.url = "ws://127.0.0.1:%s" % port
        self.replies = replies

    async def __call__(self, name, code, *params):
        request = {"FuncCode": code}
        for n, p in enumerate(params):
            request["param%d" % n] = p
        self.replies[name] = await call(name, self.url, request)
        return self.replies[name]
