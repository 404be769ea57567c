#!/usr/bin/python3
"""The scripts around the demonstration page: scripts/port-holder (which scripts/run asks before
it says where pages reach Ketravo) names the program listening where the service would, and
scripts/serve-demo gives the page the user's demonstration folder for its file fields.
Listeners and servers are the test's own, on free loopback ports."""
import html.parser
import os
import re
import socket
import subprocess
import tempfile
import unittest
import urllib.request

SOURCE = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
WAIT_S = 60


def script(name):
    return os.path.join(SOURCE, "scripts", name)


def listener(family, address):
    s = socket.socket(family, socket.SOCK_STREAM)
    if family == socket.AF_INET6:
        s.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 1)
    s.bind((address, 0))
    s.listen()
    return s


def holder(port):
    run = subprocess.run([script("port-holder"), str(port)], capture_output=True, text=True, timeout=WAIT_S)
    return run.returncode, run.stdout.strip()


class PortHolder(unittest.TestCase):
    def test_names_the_listener_where_the_service_would_listen(self):
        me = "(pid %d: " % os.getpid()
        for family, address in [(socket.AF_INET, "127.0.0.1"), (socket.AF_INET, "0.0.0.0"),
                                (socket.AF_INET6, "::1"), (socket.AF_INET6, "::")]:
            with self.subTest(address=address), listener(family, address) as s:
                code, said = holder(s.getsockname()[1])
                self.assertEqual(code, 0, said)
                self.assertIn(me, said)

    def test_a_free_port_and_one_on_another_loopback_address_are_free(self):
        with listener(socket.AF_INET, "127.0.0.2") as other:
            self.assertEqual(holder(other.getsockname()[1]), (1, ""))
        with listener(socket.AF_INET, "127.0.0.1") as s:
            port = s.getsockname()[1]
        self.assertEqual(holder(port), (1, ""))


class FolderMeta(html.parser.HTMLParser):
    def __init__(self):
        super().__init__()
        self.folder = None

    def handle_starttag(self, tag, attrs):
        attrs = dict(attrs)
        if tag == "meta" and attrs.get("name") == "ketravo-demo-folder":
            self.folder = attrs.get("content")


class ServeDemo(unittest.TestCase):
    def folder_in_page(self, env):
        server = subprocess.Popen([script("serve-demo"), "0"], stdout=subprocess.PIPE, text=True, env=env)
        try:
            line = server.stdout.readline()
            found = re.search(r"http://127\.0\.0\.1:\d+/", line)
            self.assertIsNotNone(found, line)
            with urllib.request.urlopen(found.group(0), timeout=WAIT_S) as reply:
                page = reply.read().decode("utf-8")
            parser = FolderMeta()
            parser.feed(page)
            return parser.folder
        finally:
            server.terminate()
            server.wait(WAIT_S)
            server.stdout.close()

    def test_the_page_names_the_users_demonstration_folder(self):
        with tempfile.TemporaryDirectory() as home:
            # A name that needs escaping in the page's markup.
            data = os.path.join(home, 'data "<&>"')
            env = dict(os.environ, KETRAVO_HOME=data)
            self.assertEqual(self.folder_in_page(env), "")  # no demonstration folder: no default
            os.makedirs(os.path.join(data, "demo"))
            self.assertEqual(self.folder_in_page(env), os.path.join(data, "demo"))
            env = dict(os.environ, HOME=home, XDG_DATA_HOME="")
            env.pop("KETRAVO_HOME", None)
            os.makedirs(os.path.join(home, ".local/share/ketravo/demo"))
            self.assertEqual(self.folder_in_page(env), os.path.join(home, ".local/share/ketravo/demo"))


if __name__ == "__main__":
    unittest.main()
