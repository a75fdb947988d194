"""The Python client's methods against the real agent on a display with a GTK text client.

Run by tests/integration/python_client_test.cpp with QUILLMAR_AGENT (the agent binary),
QUILLMAR_TEXT_FILE (where the GTK client writes its text) and DISPLAY set, after
`pip install ./clients/python` into a fresh venv.
"""

import os
import struct
import tempfile
import time
import unittest

import quillmar
from quillmar import Agent, QuillmarError

AGENT = os.environ["QUILLMAR_AGENT"]
TEXT_FILE = os.environ["QUILLMAR_TEXT_FILE"]


def text_becomes(expected, timeout=15):
    deadline = time.monotonic() + timeout
    text = None
    while time.monotonic() < deadline:
        try:
            with open(TEXT_FILE, encoding="utf-8") as f:
                text = f.read()
        except FileNotFoundError:
            text = None
        if text == expected:
            return text
        time.sleep(0.02)
    return text


class ClientAgainstTheAgent(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.agent = Agent(AGENT).start()

    @classmethod
    def tearDownClass(cls):
        cls.agent.close()

    def test_installed_not_from_the_source_tree(self):
        self.assertIn("site-packages", quillmar.__file__)

    def test_queries(self):
        self.assertEqual(self.agent.ping(), 1)
        self.assertEqual(self.agent.preflight(), {"accessibility": True, "screen_recording": True})
        main = [d for d in self.agent.displays() if d["main"]]
        self.assertEqual((main[0]["w"], main[0]["h"]), (1920, 1200))
        windows = self.agent.windows()
        client = [w for w in windows if w["title"] == "gtk_text_client"]
        self.assertEqual(len(client), 1, windows)
        self.agent.focus_window(client[0]["id"])
        self.assertEqual(self.agent.frontmost()["pid"], client[0]["pid"])

    def test_screenshot_gives_the_image_and_its_mapping(self):
        shot = self.agent.screenshot(max_w=960, max_h=960)
        self.assertEqual(shot.data[:8], b"\x89PNG\r\n\x1a\n")
        self.assertEqual(struct.unpack(">II", shot.data[16:24]), (shot.w, shot.h))
        self.assertEqual((shot.w, shot.h), (960, 600))
        self.assertEqual(shot.to_point(480, 300), (960, 600))
        self.assertEqual(shot.to_pixel(960, 600), (480, 300))
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "shot.jpg")
            written = self.agent.screenshot(region=(0, 0, 400, 300), format="jpeg", path=path)
            self.assertEqual((written.data, written.path, written.w, written.h), (b"", path, 400, 300))
            self.assertRegex(self.agent.dhash(path), "^[0-9a-f]{16}$")

    def test_pointer_and_wait(self):
        self.agent.mouse(300, 200, kind="move")
        self.assertEqual(self.agent.cursor_position(), (300, 200))
        self.agent.scroll(300, 200, dy=-1)
        self.agent.drag([(310, 210), (320, 220)])
        self.assertEqual(self.agent.cursor_position(), (320, 220))
        waited = self.agent.wait_settled(quiet_ms=100, timeout_ms=3000)
        self.assertIn("settled", waited)
        self.assertRegex(waited["hash"], "^[0-9a-f]{16}$")

    def test_keyboard_reaches_the_client(self):
        self.agent.type("héllo wörld 😀")
        self.assertEqual(text_becomes("héllo wörld 😀"), "héllo wörld 😀")
        self.agent.key("a", modifiers=["ctrl"])
        self.agent.key("delete")
        self.assertEqual(text_becomes(""), "")

    def test_presence(self):
        self.agent.presence_show(0, 0, 800, 600, text="Testing")
        self.agent.presence_hide()

    def test_failures_raise_with_the_agents_code(self):
        cases = [
            (lambda: self.agent.key("bogus"), "unknown_key:bogus", "key"),
            (lambda: self.agent.dhash("/nonexistent.png"), "hash_failed", "dhash"),
            (lambda: self.agent.screenshot(region=(0, 0, -5, 10)), "bad_region", "screenshot"),
            (lambda: self.agent.focus_window(999999), "unknown_window", "focus_window"),
        ]
        for call, code, command in cases:
            with self.subTest(code=code):
                with self.assertRaises(QuillmarError) as raised:
                    call()
                self.assertEqual((raised.exception.code, raised.exception.command), (code, command))


class Lifetime(unittest.TestCase):
    def test_a_with_block_starts_and_stops_the_agent(self):
        with Agent(AGENT) as agent:
            self.assertEqual(agent.ping(), 1)
            process = agent.process
        self.assertIsNone(agent.process)
        self.assertEqual(process.returncode, 0)
        self.assertEqual(agent.returncode, 0)

    def test_echo_sees_every_line(self):
        lines = []
        with Agent(AGENT, echo=lines.append) as agent:
            agent.ping()
        self.assertEqual(lines, ['> {"id":1,"cmd":"ping"}', '{"ok":true,"version":1,"id":1}'])

    def test_a_call_outside_the_block_is_refused(self):
        with self.assertRaises(RuntimeError):
            Agent(AGENT).ping()


if __name__ == "__main__":
    unittest.main()
