#!/usr/bin/python3
"""The origin question on a real X display (Xvfb with openbox), typed and clicked as a user does.

Another program's window (a Qt window, which stamps its _NET_WM_USER_TIME on each input as a
browser does) holds the keyboard; while the question comes up, xdotool types into it: every key
must reach that window and none the question, which comes up with 允许 clear of the pointer. A
click on 允许 before the buttons wake answers nothing; nor do clicks at one spot once they woke,
nor keys when the window manager hands the question the keyboard, before the user clicks into
it. Clicked into, Space answers 拒绝; moved onto 允许 from outside, one click allows, even when
that click brings the question forward, and the second click of a double-click does not answer
the question queued behind. A page that withdraws and asks again keeps one question, which wakes
and takes the user's 拒绝.

usage: origin_display_test.py <origin_display_probe> <artifacts dir>
Exits 77 (skipped) when Xvfb, openbox or xdotool is missing, unless KETRAVO_REQUIRE_TOOLS is set.
"""
import os
import queue
import shutil
import subprocess
import sys
import threading
import time

WAIT = 60  # seconds for any one condition: generous, for a loaded machine
LOOKALIKE = "http://login.rnicrosoft-mwm.example:36820"
FIRST, SECOND, THIRD = "https://first.example", "https://secnd.example", "https://third.example"
LOOP = "https://loop.example"
TYPED = "John\tMain Street 5 hello world " * 3
LONG = 600000  # ms: buttons that never wake while the test looks


class Failed(Exception):
    pass


class Process:
    """A child whose output lines are read on a thread of their own."""

    def __init__(self, args, env, stdin=False):
        self.proc = subprocess.Popen(args, env=env, stdout=subprocess.PIPE, text=True,
                                     stdin=subprocess.PIPE if stdin else subprocess.DEVNULL)
        self.lines = queue.Queue()
        self.seen = []
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.proc.stdout:
            self.lines.put(line.rstrip("\n"))
        self.lines.put(None)

    def send(self, line):
        self.proc.stdin.write(line + "\n")
        self.proc.stdin.flush()

    def expect(self, test, what):
        """The first line from now on that passes `test`; every line read is kept in `seen`."""
        deadline = time.monotonic() + WAIT
        while True:
            try:
                line = self.lines.get(timeout=max(0.0, deadline - time.monotonic()))
            except queue.Empty:
                raise Failed("no " + what + " within %d s; read: %s" % (WAIT, self.seen[-20:]))
            if line is None:
                raise Failed("the program ended waiting for " + what)
            self.seen.append(line)
            if test(line):
                return line

    def expect_line(self, exact):
        return self.expect(lambda line: line == exact, repr(exact))

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()


def wait_for(condition, what):
    deadline = time.monotonic() + WAIT
    while not condition():
        if time.monotonic() > deadline:
            raise Failed("no " + what + " within %d s" % WAIT)
        time.sleep(0.05)


def run(args, env):
    return subprocess.run(args, env=env, capture_output=True, text=True, timeout=WAIT)


def where(probe):
    probe.send("where")
    line = probe.expect(lambda l: l.startswith("where "), "where")
    if line == "where none":
        return None
    fields = dict(part.split("=", 1) for part in line.split()[2:])
    point = lambda text: tuple(int(v) for v in text.split(","))
    return {"window": int(fields["window"]), "exposed": fields["exposed"] == "1",
            "active": fields["active"] == "1", "armed": fields["armed"] == "1",
            "allow": point(fields["allow"]), "deny": point(fields["deny"]), "body": point(fields["body"]),
            "pointer": point(fields["pointer"]), "allowrect": point(fields["allowrect"]),
            "frame": point(fields["frame"])}


def placed(probe):
    """Where the question stands once it is on the screen."""
    seen = {}

    def exposed():
        seen["where"] = where(probe)
        return seen["where"] and seen["where"]["exposed"]
    wait_for(exposed, "question on the screen")
    return seen["where"]


def click(env, point, repeat=1):
    x, y = point
    run(["xdotool", "mousemove", "--sync", str(x), str(y), "click", "--repeat", str(repeat),
         "--delay", "80", "1"], env)


def aimed_click(env, question, button, repeat=1):
    """The user's way: from the question's text onto the button, and a click."""
    run(["xdotool", "mousemove", "--sync"] + [str(v) for v in question["body"]], env)
    click(env, question[button], repeat)


def holder_point(env, window, point):
    """A point of a window, on the screen."""
    out = run(["xdotool", "getwindowgeometry", "--shell", str(window)], env).stdout
    fields = dict(line.split("=", 1) for line in out.split())
    return int(fields["X"]) + point[0], int(fields["Y"]) + point[1]


def inside(rect, point):
    x, y, w, h = rect
    return x <= point[0] < x + w and y <= point[1] < y + h


def key(env, *keys):
    run(["xdotool", "key", "--delay", "80"] + list(keys), env)


def awake(probe):
    return (lambda w: w and w["armed"])(where(probe))


def clear_of_pointer(question):
    x, y, w, h = question["allowrect"]
    px, py = question["pointer"]
    if x - 8 <= px < x + w + 8 and y - 8 <= py < y + h + 8:
        raise Failed("允许 came up under the pointer: %s" % question)


def assert_undecided(probe, origin):
    probe.send("sync")
    probe.expect_line("synced")
    decided = [l for l in probe.seen if l.startswith("decided " + origin)]
    if decided:
        raise Failed("the question was answered: %s" % decided)


def stacking(env):
    out = run(["xprop", "-root", "-notype", "_NET_CLIENT_LIST_STACKING"], env).stdout
    return [int(w.strip(), 16) for w in out.split("#", 1)[1].split(",")] if "#" in out else []


def scenario(probe_path, artifacts, env):
    holder = Process([probe_path, "holder"], env)
    probe = Process([probe_path, "ask", artifacts], env, stdin=True)
    try:
        holder_window = int(holder.expect(lambda l: l.startswith("holder "), "holder window").split()[1])
        # The user clicks into the text box: it has the keyboard.
        wait_for(lambda: run(["xdotool", "search", "--onlyvisible", "--name", "^holder$"], env).stdout.strip(),
                 "holder on the screen")
        run(["xdotool", "windowactivate", "--sync", str(holder_window)], env)
        holder.expect_line("active 1")

        # Typing goes on while the question comes up.
        probe.send("delay %d" % LONG)
        typist = subprocess.Popen(["xdotool", "type", "--delay", "40", TYPED], env=env)
        holder.expect(lambda l: l.startswith("text ") and len(l) > len("text ") + 8, "the first keys")
        probe.send("wait 1 " + LOOKALIKE)
        probe.expect_line("shown " + LOOKALIKE)
        question = placed(probe)
        if typist.wait(WAIT) != 0:
            raise Failed("xdotool type failed")
        expected = "text " + TYPED.encode().hex()
        holder.expect_line(expected)
        if "active 0" in holder.seen:
            raise Failed("the holder lost the keyboard: %s" % holder.seen)
        if where(probe)["active"]:
            raise Failed("the question took the keyboard")
        order = stacking(env)
        if question["window"] in order and holder_window in order and \
                order.index(question["window"]) < order.index(holder_window):
            raise Failed("the question came up below the window in front")
        assert_undecided(probe, LOOKALIKE)

        # A click on 允许 while the buttons sleep answers nothing, not even "not now".
        click(env, question["allow"])
        probe.expect_line("released " + LOOKALIKE)
        assert_undecided(probe, LOOKALIKE)
        if where(probe) is None:
            raise Failed("the question went at the click")
        probe.send("withdraw 1")  # the page leaves: the question goes, unanswered
        probe.expect_line("gone " + LOOKALIKE)

        user_time = run(["xprop", "-id", str(holder_window), "_NET_WM_USER_TIME"], env).stdout
        if "=" not in user_time:
            raise Failed("the holder stamps no _NET_WM_USER_TIME: " + user_time)

        # With the real delay. The pointer rests where 允许 came up while the buttons sleep (a page
        # had the user click there): clicks at that spot answer nothing once they woke.
        probe.send("delay 1000")
        probe.send("wait 2 " + FIRST)
        probe.send("wait 3 " + SECOND)
        probe.send("wait 4 " + THIRD)
        probe.expect_line("shown " + FIRST)
        first = placed(probe)
        clear_of_pointer(first)
        run(["xdotool", "mousemove", "--sync"] + [str(v) for v in first["allow"]], env)
        wait_for(lambda: awake(probe), "the question awake")
        for _ in range(4):
            run(["xdotool", "click", "1"], env)
            probe.expect_line("released " + FIRST)
        assert_undecided(probe, FIRST)
        # The user clicks into the other window; the window manager hands the question the
        # keyboard back: no key counts, arrows least of all.
        holder_click = [p for p in ((20, 100), (380, 100), (200, 20), (200, 180))
                        if not inside(first["frame"], holder_point(env, holder_window, p))][0]
        run(["xdotool", "mousemove", "--window", str(holder_window), "--sync", str(holder_click[0]),
             str(holder_click[1]), "click", "1"], env)
        holder.expect_line("active 1")
        run(["xdotool", "windowactivate", "--sync", str(first["window"])], env)
        wait_for(lambda: where(probe)["active"], "the question focused")
        key(env, "Down", "space", "space", "Tab", "space", "Return", "Escape")
        assert_undecided(probe, FIRST)
        # Clicked into, Space answers 拒绝, which holds the focus.
        run(["xdotool", "mousemove", "--sync"] + [str(v) for v in first["body"]] + ["click", "1"], env)
        probe.expect_line("released " + FIRST)
        key(env, "space")
        probe.expect_line("decided %s deny" % FIRST)

        # The next question comes up elsewhere, without the keyboard; once awake, the click aimed
        # at its 允许 brings it forward and allows. The second click of the double-click lands on
        # the question queued behind, and answers nothing.
        probe.expect_line("shown " + SECOND)
        second = placed(probe)
        clear_of_pointer(second)
        if second["allow"] == first["allow"]:
            raise Failed("the second question's 允许 where the first's was: %s" % (second["allow"],))
        run(["xdotool", "windowactivate", "--sync", str(holder_window)], env)
        holder.expect_line("active 1")
        wait_for(lambda: awake(probe), "the question awake")
        probe.send("delay %d" % LONG)  # the one behind keeps its buttons asleep while the test looks
        if where(probe)["active"]:
            raise Failed("the question took the keyboard")
        aimed_click(env, second, "allow", repeat=2)
        probe.expect_line("decided %s allow" % SECOND)
        probe.expect_line("shown " + THIRD)
        placed(probe)
        assert_undecided(probe, THIRD)
        probe.send("withdraw 4")
        probe.expect_line("gone " + THIRD)

        # A page that withdraws its question and asks again keeps the one question on the
        # screen; it wakes, and the user's 拒绝 answers it.
        probe.send("delay 1000")
        connection = 10
        probe.send("wait %d %s" % (connection, LOOP))
        probe.expect_line("shown " + LOOP)
        deadline = time.monotonic() + WAIT
        while not awake(probe):
            if time.monotonic() > deadline:
                raise Failed("the withdrawn and asked again question never woke")
            probe.send("withdraw %d" % connection)
            connection += 1
            probe.send("wait %d %s" % (connection, LOOP))
            time.sleep(0.3)  # the page's pace
        if [l for l in probe.seen if l == "shown " + LOOP] != ["shown " + LOOP]:
            raise Failed("the question came up anew")
        aimed_click(env, placed(probe), "deny")
        probe.expect_line("decided %s deny" % LOOP)
    finally:
        probe.stop()
        holder.stop()
        print("holder said:", holder.seen[-5:])
        print("probe said:", probe.seen)


def main():
    probe_path, artifacts = sys.argv[1], sys.argv[2]
    missing = [tool for tool in ("Xvfb", "openbox", "xdotool", "xprop") if not shutil.which(tool)]
    if missing:
        print("missing: " + ", ".join(missing))
        required = os.environ.get("KETRAVO_REQUIRE_TOOLS", "")
        return 1 if required not in ("", "0") else 77
    os.makedirs(artifacts, exist_ok=True)
    read_fd, write_fd = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1280x800x24", "-nolisten", "tcp"],
                            pass_fds=(write_fd,), stderr=subprocess.DEVNULL)
    os.close(write_fd)
    wm = None
    try:
        with os.fdopen(read_fd) as display_pipe:
            display = display_pipe.readline().strip()
        if not display:
            raise Failed("Xvfb gave no display")
        env = dict(os.environ, DISPLAY=":" + display, QT_QPA_PLATFORM="xcb")
        env.pop("WAYLAND_DISPLAY", None)
        # A loaded machine has seen openbox refused by a display that Xvfb had just announced: one
        # that ends before it manages the display is started again.
        starts = 0

        def openbox_running():
            nonlocal wm, starts
            if (wm is None or wm.poll() is not None) and starts < 5:
                wm = subprocess.Popen(["openbox", "--sm-disable"], env=env, stderr=subprocess.DEVNULL)
                starts += 1
            return "window id" in run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], env).stdout

        wait_for(openbox_running, "openbox running")
        scenario(probe_path, artifacts, env)
        print("passed")
        return 0
    except Failed as failure:
        print("FAILED:", failure)
        return 1
    finally:
        for proc in (wm, xvfb):
            if proc and proc.poll() is None:
                proc.terminate()
                try:
                    proc.wait(10)
                except subprocess.TimeoutExpired:
                    proc.kill()


if __name__ == "__main__":
    sys.exit(main())
