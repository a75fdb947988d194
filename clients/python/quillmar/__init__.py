"""The Quillmar agent from Python: one method per command of its line protocol.

    from quillmar import Agent

    with Agent() as agent:                       # starts `quillmar`, stops it at the end
        shot = agent.screenshot(max_w=1280, max_h=800)
        x, y = shot.to_point(640, 400)           # image pixel -> global point
        agent.mouse(x, y)
        agent.type("hello")

A command that fails raises QuillmarError, whose `code` is the agent's error code
("accessibility_denied", "unknown_key:F13", ...). Coordinates are global points unless a
method says otherwise. Standard library only.
"""

import base64
import json
import subprocess
from dataclasses import dataclass
from typing import Any, Callable, Dict, List, Optional, Sequence, Tuple

__all__ = ["Agent", "QuillmarError", "Screenshot", "Region"]

# x, y, width, height in global points.
Region = Tuple[float, float, float, float]


class QuillmarError(Exception):
    """A command answered "ok": false; `code` is its error code, `command` the command's name."""

    def __init__(self, code: str, command: str = ""):
        super().__init__("%s: %s" % (command, code) if command else code)
        self.code = code
        self.command = command


@dataclass(frozen=True)
class Screenshot:
    """An image of a region, and where its pixels lie: pixel (u, v) is the point
    (x + u / scale, y + v / scale)."""

    w: int
    h: int
    x: float
    y: float
    dx: float
    dy: float
    scale: float
    format: str
    data: bytes = b""  # the encoded image; empty when it was written to `path`
    path: str = ""

    def to_point(self, u: float, v: float) -> Tuple[float, float]:
        return (self.x + u / self.scale, self.y + v / self.scale)

    def to_pixel(self, x: float, y: float) -> Tuple[float, float]:
        return ((x - self.x) * self.scale, (y - self.y) * self.scale)


def _fields(**fields: Any) -> Dict[str, Any]:
    """The request's fields without the ones left out (None)."""
    return {key: value for key, value in fields.items() if value is not None}


def _region(region: Optional[Region]) -> Dict[str, float]:
    if region is None:
        return {}
    x, y, dx, dy = region
    return {"x": x, "y": y, "dx": dx, "dy": dy}


class Agent:
    """The agent as a child process: one JSON request per line in, one answer per line out.

    `binary` is the agent to run; `env` replaces its environment when given; `echo`, when given,
    receives every line sent (prefixed "> ") and received, without its line feed.
    """

    def __init__(self, binary: str = "quillmar", env: Optional[Dict[str, str]] = None,
                 echo: Optional[Callable[[str], None]] = None):
        self.binary = binary
        self.env = env
        self.echo = echo
        self.process: Optional[subprocess.Popen] = None
        self.returncode: Optional[int] = None
        self._last_id = 0

    # Start and stop.
    def start(self) -> "Agent":
        self.process = subprocess.Popen([self.binary], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        env=self.env)
        return self

    def close(self, timeout: float = 10) -> int:
        """Ends the agent by closing its input (it then exits with 0); returns its exit status."""
        if self.process is None:
            return self.returncode if self.returncode is not None else 0
        self.process.stdin.close()
        self.returncode = self.process.wait(timeout=timeout)
        self.process.stdout.close()
        self.process = None
        return self.returncode

    def __enter__(self) -> "Agent":
        return self.start()

    def __exit__(self, *exc_info: Any) -> None:
        self.close()

    # The line protocol.
    def request(self, cmd: str, **fields: Any) -> Dict[str, Any]:
        """Sends one request and returns its answer without "ok" and "id"; raises QuillmarError
        when the answer is a failure."""
        if self.process is None:
            raise RuntimeError("the agent is not running (use start() or a with block)")
        self._last_id += 1
        line = json.dumps({"id": self._last_id, "cmd": cmd, **_fields(**fields)}, separators=(",", ":"),
                          ensure_ascii=False)
        if self.echo:
            self.echo("> " + line)
        self.process.stdin.write(line.encode("utf-8") + b"\n")
        self.process.stdin.flush()
        answer = self.process.stdout.readline()
        if not answer:
            raise RuntimeError("the agent ended before it answered %s" % cmd)
        text = answer.decode("utf-8").rstrip("\n")
        if self.echo:
            self.echo(text)
        reply = json.loads(text)
        if reply.get("id") != self._last_id:
            raise RuntimeError("an answer to another request: %r" % reply)
        if not reply.get("ok"):
            raise QuillmarError(reply.get("error", ""), cmd)
        reply.pop("ok")
        reply.pop("id")
        return reply

    # One method per command.
    def ping(self) -> int:
        """The protocol version."""
        return self.request("ping")["version"]

    def preflight(self) -> Dict[str, bool]:
        """{"accessibility": bool, "screen_recording": bool}"""
        return self.request("preflight")

    def request_access(self) -> bool:
        return self.request("request_access")["granted"]

    def displays(self) -> List[Dict[str, Any]]:
        """Each display's id, x, y, w, h (points), scale and whether it is the main one."""
        return self.request("displays")["displays"]

    def frontmost(self) -> Dict[str, Any]:
        """The frontmost application: bundle_id, name, pid and, when it has one, its largest window."""
        return self.request("frontmost")["app"]

    def open_app(self, name: Optional[str] = None, bundle_id: Optional[str] = None) -> None:
        self.request("open_app", text=name, bundle_id=bundle_id)

    def mouse(self, x: float, y: float, kind: str = "click", clicks: Optional[int] = None,
              modifiers: Optional[Sequence[str]] = None) -> None:
        """kind: "click", "double", "right_click" or "move"; clicks: 1 to 3."""
        self.request("mouse", x=x, y=y, kind=kind, clicks=clicks, modifiers=_list(modifiers))

    def drag(self, points: Sequence[Tuple[float, float]], modifiers: Optional[Sequence[str]] = None) -> None:
        self.request("drag", points=[list(p) for p in points], modifiers=_list(modifiers))

    def scroll(self, x: float, y: float, dx: int = 0, dy: int = 0, modifiers: Optional[Sequence[str]] = None) -> None:
        """dy lines up (positive) or down, dx lines left (positive) or right."""
        self.request("scroll", x=x, y=y, dx=dx, dy=dy, modifiers=_list(modifiers))

    def key(self, key: str, modifiers: Optional[Sequence[str]] = None) -> None:
        """A key name of the agent's table ("return", "a", "f5") with modifiers ("ctrl", "shift", "alt", "cmd")."""
        self.request("key", key=key, modifiers=_list(modifiers))

    def type(self, text: str) -> None:
        self.request("type", text=text)

    def presence_show(self, x: float, y: float, dx: float, dy: float, text: Optional[str] = None) -> None:
        self.request("presence_show", x=x, y=y, dx=dx, dy=dy, text=text)

    def presence_hide(self) -> None:
        self.request("presence_hide")

    def dhash(self, path: str, inset_top: Optional[int] = None) -> str:
        """The 64-bit difference hash of an image file, as 16 hex digits."""
        return self.request("dhash", path=path, inset_top=inset_top)["hash"]

    def screenshot(self, region: Optional[Region] = None, max_w: Optional[int] = None, max_h: Optional[int] = None,
                   format: Optional[str] = None, quality: Optional[int] = None, path: Optional[str] = None,
                   overlays: Optional[bool] = None, cursor: Optional[bool] = None) -> Screenshot:
        """The main display, or `region`, scaled down to fit max_w x max_h; the bytes come back
        in `data`, or are written to `path`."""
        answer = self.request("screenshot", max_w=max_w, max_h=max_h, format=format, quality=quality, path=path,
                              overlays=overlays, cursor=cursor, **_region(region))
        data = base64.b64decode(answer["data"]) if "data" in answer else b""
        return Screenshot(w=answer["w"], h=answer["h"], x=answer["x"], y=answer["y"], dx=answer["dx"],
                          dy=answer["dy"], scale=answer["scale"], format=answer["format"], data=data,
                          path=answer.get("path", ""))

    def wait_settled(self, region: Optional[Region] = None, quiet_ms: Optional[int] = None,
                     timeout_ms: Optional[int] = None, hash: Optional[str] = None,
                     bits: Optional[int] = None) -> Dict[str, Any]:
        """Waits until the region has been still for quiet_ms (first until its hash differs from
        `hash` by `bits`, when given): {"settled", "changed", "waited_ms", "hash"}."""
        return self.request("wait_settled", quiet_ms=quiet_ms, timeout_ms=timeout_ms, hash=hash, bits=bits,
                            **_region(region))

    def cursor_position(self) -> Tuple[float, float]:
        answer = self.request("cursor_position")
        return (answer["x"], answer["y"])

    def windows(self) -> List[Dict[str, Any]]:
        """Every window, front to back: id, bundle_id, name, pid, title, x, y, w, h, focused, minimized."""
        return self.request("windows")["windows"]

    def focus_window(self, window: int) -> None:
        """Brings the window (an id from windows()) to the front; returns once it is active."""
        self.request("focus_window", window=window)


def _list(values: Optional[Sequence[str]]) -> Optional[List[str]]:
    return list(values) if values is not None else None
