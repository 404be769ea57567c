"""Serves the test page from two loopback origins and has headless Chromium open it.

Usage: browser_harness.py SERVICE_PORT CHROMIUM
The page on the first origin runs the full sequence, then moves to the page on the second origin,
which the user refuses. Prints {"allowed": ..., "refused": ...}: what each page posted back. A
page's failure, Chromium's end or a page that posts nothing in time ends the run at once (status 1)
with "failure" saying which.
"""
import http.server
import json
import os
import queue
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse

from connections import RUN_S

HERE = os.path.dirname(os.path.abspath(__file__))
results = queue.Queue()


class Handler(http.server.SimpleHTTPRequestHandler):
    def __init__(self, *args, **kwargs):
        super().__init__(*args, directory=HERE, **kwargs)

    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", 0)))
        results.put(json.loads(body.decode("utf-8")))
        self.send_response(204)
        self.end_headers()

    def log_message(self, *args):
        pass


def serve():
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def main():
    service, chromium = sys.argv[1], sys.argv[2]
    allowed, refused = serve(), serve()
    second = "http://127.0.0.1:%d/page.html?service=%s&mode=refused" % (refused.server_port, service)
    first = "http://127.0.0.1:%d/page.html?service=%s&next=%s" % (
        allowed.server_port, service, urllib.parse.quote(second, safe=""))
    profile = tempfile.mkdtemp(prefix="ketravo-chromium-")
    browser = subprocess.Popen(
        [chromium, "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
         "--disable-background-networking", "--disable-component-update", "--disable-sync",
         "--user-data-dir=" + profile, first],
        stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    out = {"allowed_origin": "http://127.0.0.1:%d" % allowed.server_port,
           "refused_origin": "http://127.0.0.1:%d" % refused.server_port}
    until = time.monotonic() + RUN_S
    try:
        while "failure" not in out and not ("allowed" in out and "refused" in out):
            try:
                page = results.get(timeout=0.5)
            except queue.Empty:
                if browser.poll() is not None:
                    out["failure"] = "chromium ended (status %d) before both pages reported" % browser.returncode
                elif time.monotonic() > until:
                    out["timeout"] = True
                    out["failure"] = "no report from the %s page within %d s" % (
                        "allowed" if "allowed" not in out else "refused", RUN_S)
                continue
            if "failure" in page:
                out["failure"] = "the page on %s: %s" % (page.get("origin"), page["failure"])
            else:
                out["refused" if "first" in page else "allowed"] = page
    finally:
        browser.terminate()
        try:
            browser.wait(10)
        except subprocess.TimeoutExpired:
            browser.kill()
            browser.wait()
        shutil.rmtree(profile, ignore_errors=True)
    print(json.dumps(out, ensure_ascii=False))
    if "failure" in out:
        print("FAILED: " + out["failure"], file=sys.stderr)
        sys.exit(1)


main()
