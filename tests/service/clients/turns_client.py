"""One page sends ten certificate choices at once (each shows a dialog), another page one request
meanwhile: prints the order in which the replies came, as JSON. A connection that fails (refused,
closed, no reply) ends the client at once, saying which and how."""
import asyncio
import json
import os
import sys

import websockets

CHOOSE = {"FuncCode": 1, "param0": "SC", "param1": "", "param2": "", "param3": "", "param4": "",
          "param5": "", "param6": "RSA"}


async def main():
    port, busy, other = sys.argv[1], sys.argv[2], sys.argv[3]
    url = "ws://127.0.0.1:%s" % port
    order = []
    replies = {}

    async def call(name, origin, request, sent=None):
        try:
            async with websockets.connect(url, origin=origin, open_timeout=60, close_timeout=30) as ws:
                await ws.send(json.dumps(request))
                if sent:
                    sent.set()
                replies[name] = await asyncio.wait_for(ws.recv(), 120)
                order.append(name)
        except Exception as e:  # pylint: disable=broad-except
            # Nothing else would end the wait for the others' requests.
            print("%s failed: %s: %s (replies so far: %s)" % (name, type(e).__name__, e, order), flush=True)
            os._exit(1)

    await call("always", busy, {"FuncCode": 0, "param0": 0})
    order.clear()
    sent = [asyncio.Event() for _ in range(10)]
    tasks = [asyncio.create_task(call("busy%d" % i, busy, CHOOSE, sent[i])) for i in range(10)]
    # The other page comes once the busy one has sent its first eight (its ninth and tenth wait
    # for room).
    await asyncio.gather(*(e.wait() for e in sent[:8]))
    tasks.append(asyncio.create_task(call("other", other, {"FuncCode": 5, "param0": 8})))
    await asyncio.gather(*tasks)
    print(json.dumps({"order": order, "replies": replies}))


asyncio.run(main())
