"""One page sends ten certificate choices at once (each shows a dialog), another page one request
meanwhile: prints the order in which the replies came, as JSON. A connection that fails (refused,
closed, no reply) ends the client at once, saying which and how."""
import asyncio
import json
import sys

import connections

CHOOSE = {"FuncCode": 1, "param0": "SC", "param1": "", "param2": "", "param3": "", "param4": "",
          "param5": "", "param6": "RSA"}


async def main():
    port, busy, other = sys.argv[1], sys.argv[2], sys.argv[3]
    url = "ws://127.0.0.1:%s" % port
    order = []
    replies = {}

    async def call(name, origin, request, sent=None):
        async with connections.connect(name, url, origin=origin) as c:
            await c.send(json.dumps(request))
            if sent:
                sent.set()
            replies[name] = await c.recv()
            order.append(name)

    await call("always", busy, {"FuncCode": 0, "param0": 0})
    order.clear()
    sent = [asyncio.Event() for _ in range(10)]
    tasks = [asyncio.create_task(call("busy%d" % i, busy, CHOOSE, sent[i])) for i in range(10)]
    # The other page comes once the busy one has sent its first eight (its ninth and tenth wait
    # for room).
    await connections.meanwhile("the first eight sent", asyncio.gather(*(e.wait() for e in sent[:8])), tasks)
    tasks.append(asyncio.create_task(call("other", other, {"FuncCode": 5, "param0": 8})))
    await connections.all_of(*tasks)
    print(json.dumps({"order": order, "replies": replies}))


connections.run(main())
