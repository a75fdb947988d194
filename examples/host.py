#!/usr/bin/env python3
"""A small host for the Quillmar agent.

Starts the agent as a child process, checks that it may drive the desktop (preflight), takes a
screenshot, opens a terminal (open_app), waits until the terminal is in front (frontmost),
types a command into it (type), takes a second screenshot and compares the two by their
difference hashes (dhash). Every request and answer is printed as it goes.

    python3 examples/host.py                       # the agent on PATH, an xterm, echo
    python3 examples/host.py --agent build/quillmar --app org.gnome.Terminal \\
        --command 'ls -l'

Needs an X11 desktop (DISPLAY), Python 3 and ImageMagick's `import` for the screenshots.
"""

import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time


class Agent:
    """The agent as a child process: one JSON request per line in, one answer per line out."""

    def __init__(self, binary):
        self.process = subprocess.Popen(
            [binary], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, encoding="utf-8"
        )
        self.last_id = 0

    def call(self, cmd, **fields):
        self.last_id += 1
        line = json.dumps({"id": self.last_id, "cmd": cmd, **fields}, separators=(",", ":"), ensure_ascii=False)
        print(">", line, flush=True)
        self.process.stdin.write(line + "\n")
        self.process.stdin.flush()
        answer = self.process.stdout.readline()
        if not answer:
            raise RuntimeError("the agent ended before it answered")
        print(answer.rstrip("\n"), flush=True)
        reply = json.loads(answer)
        if reply.get("id") != self.last_id:
            raise RuntimeError("an answer to another request: %r" % reply)
        return reply

    def close(self):
        # End of input is how a host stops the agent; it then exits with status 0.
        self.process.stdin.close()
        return self.process.wait(timeout=10)


def screenshot(path):
    subprocess.run(["import", "-window", "root", path], check=True)


def differing_bits(hash_a, hash_b):
    return bin(int(hash_a, 16) ^ int(hash_b, 16)).count("1")


def wait_until_frontmost(agent, bundle_id, timeout):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if agent.call("frontmost")["app"]["bundle_id"] == bundle_id:
            return True
        time.sleep(0.2)
    return False


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--agent", default=shutil.which("quillmar") or "quillmar",
                        help="the agent binary (default: quillmar on PATH)")
    parser.add_argument("--app", default="debian-xterm",
                        help="the terminal's desktop-entry id (default: debian-xterm)")
    parser.add_argument("--command", default='echo "Hello from a Quillmar host"',
                        help="the command to type into the terminal")
    args = parser.parse_args()
    if shutil.which("import") is None:
        sys.exit("host.py: ImageMagick's import is needed for the screenshots (apt-get install imagemagick)")

    try:
        agent = Agent(args.agent)
    except OSError as error:
        sys.exit("host.py: the agent %s could not be started: %s" % (args.agent, error.strerror))
    try:
        checks = agent.call("preflight")
        if not (checks["accessibility"] and checks["screen_recording"]):
            print("host.py: the agent cannot drive this desktop (is DISPLAY set?)", file=sys.stderr)
            return 1

        with tempfile.TemporaryDirectory(prefix="quillmar-host-") as folder:
            before = os.path.join(folder, "before.png")
            after = os.path.join(folder, "after.png")
            screenshot(before)

            if not agent.call("open_app", bundle_id=args.app)["ok"]:
                print("host.py: %s could not be opened" % args.app, file=sys.stderr)
                return 1
            if not wait_until_frontmost(agent, args.app, timeout=20):
                print("host.py: %s did not come to the front" % args.app, file=sys.stderr)
                return 1
            if not agent.call("type", text=args.command + "\n")["ok"]:
                return 1
            time.sleep(0.5)  # let the terminal draw what the command printed
            screenshot(after)

            hashes = [agent.call("dhash", path=path) for path in (before, after)]
            if not all(answer["ok"] for answer in hashes):
                return 1
            hash_before, hash_after = (answer["hash"] for answer in hashes)
        bits = differing_bits(hash_before, hash_after)
        print("The screen changed in %d of 64 bits of its difference hash." % bits)
        return 0
    finally:
        status = agent.close()
        if status != 0:
            print("host.py: the agent exited with status %d" % status, file=sys.stderr)


if __name__ == "__main__":
    sys.exit(main())
