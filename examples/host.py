#!/usr/bin/env python3
"""A small host for the Quillmar agent, on its Python client (clients/python).

Starts the agent, checks that it may drive the desktop (preflight), takes a screenshot, opens a
terminal (open_app), waits until the terminal is in front (frontmost), types a command into it
(type), waits for the screen to settle (wait_settled), takes a second screenshot and compares
the two by their difference hashes (dhash). Every request and answer is printed as it goes.

    pip install ./clients/python                   # (the Debian package has it; a checkout works as is)
    python3 examples/host.py                       # the agent on PATH, an xterm, echo
    python3 examples/host.py --agent build/quillmar --app org.gnome.Terminal \\
        --command 'ls -l'

Needs an X11 desktop (DISPLAY) and Python 3.
"""

import argparse
import os
import shutil
import sys
import tempfile
import time

try:
    from quillmar import Agent, QuillmarError
except ImportError:  # not installed: the client beside this checkout
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "clients", "python"))
    from quillmar import Agent, QuillmarError


def differing_bits(hash_a, hash_b):
    return bin(int(hash_a, 16) ^ int(hash_b, 16)).count("1")


def wait_until_frontmost(agent, bundle_id, timeout):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if agent.frontmost()["bundle_id"] == bundle_id:
            return True
        time.sleep(0.2)
    return False


def drive(agent, args):
    checks = agent.preflight()
    if not (checks["accessibility"] and checks["screen_recording"]):
        print("host.py: the agent cannot drive this desktop (is DISPLAY set?)", file=sys.stderr)
        return 1

    with tempfile.TemporaryDirectory(prefix="quillmar-host-") as folder:
        before = agent.screenshot(path=os.path.join(folder, "before.png"))
        agent.open_app(bundle_id=args.app)
        if not wait_until_frontmost(agent, args.app, timeout=20):
            print("host.py: %s did not come to the front" % args.app, file=sys.stderr)
            return 1
        agent.type(args.command + "\n")
        # Let the terminal draw what the command printed.
        agent.wait_settled(quiet_ms=300, timeout_ms=5000)
        after = agent.screenshot(path=os.path.join(folder, "after.png"))
        hash_before, hash_after = agent.dhash(before.path), agent.dhash(after.path)
    bits = differing_bits(hash_before, hash_after)
    print("The screen changed in %d of 64 bits of its difference hash." % bits)
    return 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--agent", default=shutil.which("quillmar") or "quillmar",
                        help="the agent binary (default: quillmar on PATH)")
    parser.add_argument("--app", default="debian-xterm",
                        help="the terminal's desktop-entry id (default: debian-xterm)")
    parser.add_argument("--command", default='echo "Hello from a Quillmar host"',
                        help="the command to type into the terminal")
    args = parser.parse_args()

    agent = Agent(args.agent, echo=lambda line: print(line, flush=True))
    try:
        agent.start()
    except OSError as error:
        sys.exit("host.py: the agent %s could not be started: %s" % (args.agent, error.strerror))
    try:
        return drive(agent, args)
    except QuillmarError as error:
        print("host.py: %s failed: %s" % (error.command, error.code), file=sys.stderr)
        return 1
    finally:
        status = agent.close()
        if status != 0:
            print("host.py: the agent exited with status %d" % status, file=sys.stderr)


if __name__ == "__main__":
    sys.exit(main())
