"""What every client of the service's tests shares: each connection has a name, every wait on a
socket or an event has a limit, and the first connection that fails ends the whole run at once,
saying which one failed and how (on standard error, exit status 1).

    import connections
    async def main():
        reply = await connections.call("random", url, '{"FuncCode":5,"param0":8}')
    connections.run(main())
"""
import asyncio
import contextlib
import os
import sys
import time
import traceback

import websockets

OPEN_S = 60  # the connection and its upgrade (the service may ask the user first)
REPLY_S = 120  # one reply: a request with a dialog or two
CLOSE_S = 30  # the closing handshake
RUN_S = 240  # a whole script, below the test's own time limit (300 s)


class Failed(Exception):
    """A named connection or wait that failed; `cause` is what it failed with."""

    def __init__(self, name, cause):
        super().__init__("%s: %s" % (name, describe(cause)))
        self.name = name
        self.cause = cause


def describe(cause):
    if isinstance(cause, str):
        return cause
    if isinstance(cause, websockets.exceptions.InvalidStatusCode):
        return "upgrade refused with HTTP %d" % cause.status_code
    if isinstance(cause, websockets.exceptions.ConnectionClosed):
        return "closed by the service (code %s%s)" % (cause.code, ", " + cause.reason if cause.reason else "")
    if isinstance(cause, asyncio.TimeoutError):
        return "no answer in time"
    return "%s: %s" % (type(cause).__name__, cause)


def status(failure):
    """The HTTP status of a refused upgrade, or None for any other failure."""
    cause = failure.cause if isinstance(failure, Failed) else failure
    return cause.status_code if isinstance(cause, websockets.exceptions.InvalidStatusCode) else None


# What is under way, so that a run that overruns says what it was waiting for.
_waiting = {}


@contextlib.contextmanager
def _step(name):
    key = object()
    _waiting[key] = (name, time.monotonic())
    try:
        yield
    finally:
        del _waiting[key]


async def bounded(name, awaitable, seconds):
    """`awaitable`'s result; Failed(name) when it raises or takes more than `seconds`."""
    with _step(name):
        try:
            return await asyncio.wait_for(awaitable, seconds)
        except Failed:
            raise
        except asyncio.TimeoutError:
            raise Failed(name, "nothing within %g s" % seconds) from None
        except (OSError, websockets.exceptions.WebSocketException) as e:
            raise Failed(name, e) from e


class Connection:
    """One WebSocket connection of the service, named; each receive is bounded."""

    def __init__(self, name, ws):
        self.name = name
        self.ws = ws

    async def send(self, message):
        await bounded(self.name + " (sending)", self.ws.send(message), REPLY_S)

    async def recv(self, seconds=REPLY_S):
        return await bounded(self.name + " (waiting for the reply)", self.ws.recv(), seconds)

    async def wait_closed(self, seconds=CLOSE_S):
        await bounded(self.name + " (waiting for the close)", self.ws.wait_closed(), seconds)

    @property
    def close_code(self):
        return self.ws.close_code


@contextlib.asynccontextmanager
async def connect(name, url, **options):
    """A named connection; `options` go to websockets.connect (origin, host, port, ...)."""
    options.setdefault("open_timeout", OPEN_S)
    options.setdefault("close_timeout", CLOSE_S)
    ws = await bounded(name + " (connecting)", websockets.connect(url, **options), OPEN_S + 5)
    try:
        yield Connection(name, ws)
    finally:
        with contextlib.suppress(Exception):
            await asyncio.wait_for(ws.close(), CLOSE_S + 5)


async def call(name, url, message, origin=None, wait_closed=False, reply_s=REPLY_S, **options):
    """Sends one request (a text, or a list of fragments) on a connection of its own and returns
    the reply; with `wait_closed` it also waits for the service to close the connection."""
    async with connect(name, url, origin=origin, **options) as c:
        await c.send(iter(message) if isinstance(message, list) else message)
        reply = await c.recv(reply_s)
        if wait_closed:
            await c.wait_closed()
        return reply


async def reply_or_status(name, url, message, **options):
    """{"reply": ...}, or {"status": ...} when the service refuses the upgrade with an HTTP status."""
    try:
        return {"reply": await call(name, url, message, **options)}
    except Failed as e:
        if status(e) is None:
            raise
        return {"status": status(e)}


async def all_of(*awaitables):
    """Their results in order; the first that fails cancels the others and is raised."""
    tasks = [asyncio.ensure_future(a) for a in awaitables]
    try:
        done, _ = await asyncio.wait(tasks, return_when=asyncio.FIRST_EXCEPTION)
        for task in tasks:
            if task in done and task.exception():
                raise task.exception()
        return [task.result() for task in tasks]
    finally:
        for task in tasks:
            task.cancel()


async def meanwhile(name, awaitable, tasks, seconds=REPLY_S):
    """Waits for `awaitable` (an event, say) for at most `seconds`; when one of `tasks` fails
    first, its failure is raised at once instead: it may be the task that was to set the event."""
    waiting = asyncio.ensure_future(awaitable)
    until = time.monotonic() + seconds
    with _step(name):
        try:
            while not waiting.done():
                left = until - time.monotonic()
                if left <= 0:
                    raise Failed(name, "nothing within %g s" % seconds)
                await asyncio.wait([waiting, *[t for t in tasks if not t.done()]], timeout=left,
                                   return_when=asyncio.FIRST_COMPLETED)
                for task in tasks:
                    if task.done() and not task.cancelled() and task.exception():
                        raise task.exception()
            return waiting.result()
        finally:
            waiting.cancel()


def run(main, seconds=RUN_S):
    """Runs the script's coroutine; a failure, or a run longer than `seconds`, ends the process
    at once (status 1) with what failed or what was still awaited: nothing waits for the other
    connections to close."""

    async def bounded_main():
        task = asyncio.ensure_future(main)
        try:
            await asyncio.wait([task], timeout=seconds)
            if task.done():
                return task.result()
            now = time.monotonic()
            awaited = ["%s (for %.0f s)" % (name, now - since) for name, since in _waiting.values()]
            print("FAILED: the run was not done within %g s; still waiting for: %s" %
                  (seconds, "; ".join(awaited) or "nothing named"), file=sys.stderr)
        except Failed as e:
            print("FAILED: %s" % e, file=sys.stderr)
        except Exception:  # noqa: BLE001 - anything else ends the run the same way
            traceback.print_exc()
        sys.stdout.flush()
        sys.stderr.flush()
        os._exit(1)

    asyncio.run(bounded_main())
