#!/usr/bin/python3
"""Records docs/overlays-animated.png: a few seconds of what the user sees while a host works
(and the still docs/overlay-frame.png).

Starts a private Xvfb (script/virtual-display) with openbox, the picom compositor and a terminal, drives the agent
(the presence frame appears, the arrow glides and clicks, then fades) and grabs the screen
about 25 times a second meanwhile. The frames are written as an animated PNG, each shown for
as long as it was on screen.

    /usr/bin/python3 docs/record_animation.py [--agent build/quillmar] [--out docs/overlays-animated.png]

Debian packages: xvfb openbox picom xterm python3-pil (all in script/setup).
"""

import argparse
import json
import os
import subprocess
import threading
import time

from PIL import ImageGrab

WIDTH, HEIGHT = 640, 400
# Where the word "desktop" lies in the terminal window, title bar included.
WORD_X, WORD_Y = 185, 34


class VirtualDisplay:
    """A private Xvfb held by script/virtual-display until stop() closes its stdin."""

    def __init__(self, width, height):
        script = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "script", "virtual-display")
        self.process = subprocess.Popen([script, "--size", "%dx%d" % (width, height)], stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        line = self.process.stdout.readline().split()
        if not line:
            raise RuntimeError("Xvfb did not start")
        self.name = line[0]

    def stop(self):
        self.process.stdin.close()
        self.process.wait(timeout=10)


def wait_for(condition, timeout=15.0):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if condition():
            return True
        time.sleep(0.05)
    return False


def window_manager_runs(display):
    result = subprocess.run(["xprop", "-display", display, "-root", "_NET_SUPPORTING_WM_CHECK"],
                            capture_output=True, text=True)
    return "window id" in result.stdout


class Recorder(threading.Thread):
    """Grabs the whole screen until stopped; keeps each frame with the time it was taken."""

    def __init__(self, display, interval=0.04):
        super().__init__(daemon=True)
        self.display, self.interval = display, interval
        self.frames, self.running = [], True

    def run(self):
        next_grab = time.monotonic()
        while self.running:
            image = ImageGrab.grab(xdisplay=self.display)
            self.frames.append((time.monotonic(), image.convert("RGB")))
            next_grab += self.interval
            time.sleep(max(0.0, next_grab - time.monotonic()))

    def stop(self):
        self.running = False
        self.join()


class Agent:
    def __init__(self, binary, display):
        env = dict(os.environ, DISPLAY=display)
        self.process = subprocess.Popen([binary], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, env=env)
        self.last_id = 0

    def call(self, cmd, **fields):
        self.last_id += 1
        self.process.stdin.write(json.dumps({"id": self.last_id, "cmd": cmd, **fields}) + "\n")
        self.process.stdin.flush()
        answer = json.loads(self.process.stdout.readline())
        if not answer.get("ok"):
            raise RuntimeError("%s failed: %r" % (cmd, answer))
        return answer

    def close(self):
        self.process.stdin.close()
        self.process.wait(timeout=10)


def save(frames, path):
    """Writes the frames as an animated PNG; a frame equal to the one before only lengthens it."""
    images, durations = [], []
    for (taken, image), following in zip(frames, frames[1:] + [(frames[-1][0] + 1.5, None)]):
        shown = max(1, round((following[0] - taken) * 1000))
        if images and image.tobytes() == images[-1].tobytes():
            durations[-1] += shown
            continue
        images.append(image)
        durations.append(shown)
    images[0].save(path, save_all=True, append_images=images[1:], duration=durations, loop=0, optimize=True)
    return len(images), sum(durations)


def record_still(binary, path):
    """The presence frame alone on a plain screen without a compositor, as a still."""
    xvfb = VirtualDisplay(600, 340)
    display = xvfb.name
    try:
        subprocess.run(["xsetroot", "-display", display, "-solid", "#d8d8d8"], check=True)
        agent = Agent(binary, display)
        agent.call("presence_show", x=20, y=20, dx=560, dy=300)
        # Drawn once the border's blue shows on the left edge.
        def drawn():
            red, _, blue = ImageGrab.grab(xdisplay=display).convert("RGB").getpixel((23, 170))
            return blue > 200 and red < 100
        if not wait_for(drawn):
            raise RuntimeError("the presence frame did not show")
        time.sleep(0.3)  # the label is drawn with the border
        ImageGrab.grab(xdisplay=display).convert("RGB").save(path, optimize=True)
        agent.close()
    finally:
        xvfb.stop()


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--agent", default=os.path.join(here, "..", "build", "quillmar"))
    parser.add_argument("--out", default=os.path.join(here, "overlays-animated.png"))
    args = parser.parse_args()

    record_still(args.agent, os.path.join(os.path.dirname(args.out), "overlay-frame.png"))
    children = []
    xvfb = VirtualDisplay(WIDTH, HEIGHT)
    display = xvfb.name
    try:
        env = dict(os.environ, DISPLAY=display)
        quiet = {"env": env, "stdout": subprocess.DEVNULL, "stderr": subprocess.DEVNULL}
        children.append(subprocess.Popen(["openbox", "--config-file", "/dev/null"], **quiet))
        wait_for(lambda: window_manager_runs(display))
        children.append(subprocess.Popen(
            ["picom", "--backend", "xrender", "--no-fading-openclose", "--config", "/dev/null"], **quiet))
        children.append(subprocess.Popen(
            ["xterm", "-geometry", "58x11+90+110", "-fa", "DejaVu Sans Mono", "-fs", "10",
             "-e", "sh", "-c", "printf 'A host drives this desktop through the agent.\\n$ '; sleep 600"],
            **quiet))
        time.sleep(2.0)  # openbox maps the terminal and picom paints the first full screen

        agent = Agent(args.agent, display)
        recorder = Recorder(display)
        recorder.start()
        time.sleep(0.6)
        # The frame goes around the terminal, with room above it for the label.
        window = agent.call("frontmost")["app"]["window"]
        agent.call("presence_show", x=window["x"] - 24, y=window["y"] - 48, dx=window["w"] + 48, dy=window["h"] + 72)
        time.sleep(0.9)
        agent.call("mouse", kind="move", x=window["x"] + 60, y=window["y"] + window["h"] - 40)
        time.sleep(0.3)
        agent.call("mouse", x=window["x"] + window["w"] - 70, y=window["y"] + 60)
        time.sleep(0.7)
        # A double click on the word "desktop" selects it.
        agent.call("mouse", kind="double", x=window["x"] + WORD_X, y=window["y"] + WORD_Y)
        time.sleep(2.2)  # the arrow fades 1.4 s after its last move
        recorder.stop()
        agent.close()
        count, length = save(recorder.frames, args.out)
        print("%s: %d frames, %.1f s, %d bytes" % (args.out, count, length / 1000, os.path.getsize(args.out)))
    finally:
        for child in reversed(children):
            child.terminate()
            child.wait(timeout=10)
        xvfb.stop()


if __name__ == "__main__":
    main()
