#!/usr/bin/env python3
"""Checks a built Debian package of the agent without installing it.

    check_package.py DEB BUILT_AGENT

The package is unpacked with dpkg-deb -x into a scratch folder and its agent run from there,
without a display and on a virtual one: --version, ping, displays, the presence frame, and a
hash of a picture in each image format the README promises, which must equal the hash the
agent of the build tree gives. Every shared object the running agent has mapped must come with
a package that the package's Depends or Recommends bring in, and apt-get --simulate must find
every dependency installed already (so that the run from the scratch folder is the installed
package's run). Nothing is installed or removed. Exits 1 with one line per fault.
"""

import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

# The files the package holds, as README's Install section lists them.
PACKAGE_FILES = {
    "usr/bin/quillmar",
    "usr/share/man/man1/quillmar.1.gz",
    "usr/share/doc/quillmar/copyright",
    "usr/share/doc/quillmar/changelog.gz",
    "usr/share/doc/quillmar/examples/host.py",
    "usr/share/gnome-shell/extensions/quillmar-agent@quillmar/metadata.json",
    "usr/share/gnome-shell/extensions/quillmar-agent@quillmar/extension.js",
    "usr/share/applications/quillmar.desktop",
    "usr/lib/python3/dist-packages/quillmar/__init__.py",
    "usr/lib/python3/dist-packages/quillmar/py.typed",
}
# One picture in every format that dhash reads with the package's dependencies alone; the
# first two through libheif, TIFF through Qt's image plugins, the rest through their libraries.
FORMATS = ["heic", "avif", "tiff", "png", "jpg", "webp", "gif", "bmp"]

faults = []


def fault(text):
    faults.append(text)
    print("check_package: " + text, file=sys.stderr)


def run(argv, **kwargs):
    return subprocess.run(argv, check=True, capture_output=True, text=True, **kwargs).stdout


def package_names(field):
    """The package names of a Depends or Recommends field, every alternative included."""
    names = set()
    for part in re.split(r"[,|]", field):
        name = re.sub(r"[\s(].*", "", part.strip()).split(":")[0]
        if name:
            names.add(name)
    return names


class Agent:
    """The unpacked agent as a host runs it, one request and one answer at a time."""

    def __init__(self, binary, env):
        self.process = subprocess.Popen(
            [binary], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, env=env
        )
        self.next_id = 0

    def call(self, cmd, **fields):
        self.next_id += 1
        self.process.stdin.write(json.dumps({"id": self.next_id, "cmd": cmd, **fields}) + "\n")
        self.process.stdin.flush()
        answer = json.loads(self.process.stdout.readline())
        if answer.get("id") != self.next_id:
            raise RuntimeError("an answer to another request: %r" % answer)
        return answer

    def mapped_libraries(self):
        with open("/proc/%d/maps" % self.process.pid) as maps:
            paths = {line.split(None, 5)[5].strip() for line in maps if len(line.split(None, 5)) == 6}
        return {p for p in paths if p.startswith("/") and ".so" in os.path.basename(p)}

    def close(self):
        self.process.stdin.close()
        return self.process.wait(timeout=20)


def hashes(binary, env, pictures):
    agent = Agent(binary, env)
    try:
        return {name: agent.call("dhash", path=path) for name, path in pictures.items()}
    finally:
        agent.close()


def make_pictures(folder):
    """A picture with a distinct hash (a gradient under a bright disc) in every format."""
    source = os.path.join(folder, "source.png")
    run(["convert", "-size", "120x80", "gradient:#202020-#e0e0e0", "-rotate", "90", "-resize", "120x80!",
         "-fill", "white", "-draw", "circle 40,40 40,15", "PNG24:" + source])
    pictures = {}
    for name in FORMATS:
        path = os.path.join(folder, "picture." + name)
        if name in ("heic", "avif"):
            run(["heif-enc", "-q", "95", "-o", path, source])
        else:
            run(["convert", source, path])
        pictures[name] = path
    return pictures


def owners(paths):
    """The packages that hold each path, by dpkg's records (none where none does)."""
    # dpkg records some libraries under /lib, which Debian 12 links to /usr/lib.
    other = {path: re.sub(r"^/usr(?=/lib/)", "", path) for path in paths}
    result = subprocess.run(["dpkg-query", "-S", *sorted(set(paths) | set(other.values()))], capture_output=True,
                            text=True)
    held = {}
    for line in result.stdout.splitlines():
        if not line.startswith("diversion "):
            names, path = line.rsplit(": ", 1)
            held[path] = {name.strip().split(":")[0] for name in names.split(",")}
    return {path: held.get(path, set()) | held.get(other[path], set()) for path in paths}


def closure(names):
    """The installed packages that `names` bring in through Depends and Pre-Depends."""
    output = run(["apt-cache", "depends", "--recurse", "--installed", "--no-recommends", "--no-suggests",
                  "--no-conflicts", "--no-breaks", "--no-replaces", "--no-enhances", *sorted(names)])
    return {line.strip("<>").split(":")[0] for line in output.splitlines() if line and not line[0].isspace()}


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    deb, built_agent = os.path.abspath(sys.argv[1]), sys.argv[2]
    root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    control = dict(re.findall(r"^([\w-]+): (.*(?:\n .*)*)", run(["dpkg-deb", "-f", deb]), re.M))
    version = control["Version"]

    listed = {line.split()[-1].lstrip("./") for line in run(["dpkg-deb", "-c", deb]).splitlines()
              if not line.startswith("d")}
    if listed != PACKAGE_FILES:
        fault("the package holds %s, README lists %s" % (sorted(listed), sorted(PACKAGE_FILES)))

    simulation = subprocess.run(["apt-get", "install", "--simulate", "-q", deb], capture_output=True, text=True,
                                env={**os.environ, "LC_ALL": "C"})
    others = re.findall(r"^Inst (\S+)", simulation.stdout, re.M)
    if simulation.returncode != 0:
        fault("apt-get install --simulate refused the package: " + simulation.stderr.strip())
    elif set(others) - {"quillmar"}:
        fault("its dependencies are not all installed, apt-get would install " + " ".join(sorted(others)))

    scratch = tempfile.mkdtemp(prefix="quillmar-package-")
    display = None
    try:
        unpacked = os.path.join(scratch, "root")
        run(["dpkg-deb", "-x", deb, unpacked])
        agent_binary = os.path.join(unpacked, "usr/bin/quillmar")
        doc = os.path.join(unpacked, "usr/share/doc/quillmar")

        with open(os.path.join(doc, "copyright")) as copyright_file:
            if not copyright_file.readline().startswith("Format: https://www.debian.org/doc/packaging-manuals/"):
                fault("the copyright file is not in Debian's machine-readable format")
        changelog = os.path.join(scratch, "changelog")
        with open(changelog, "w") as out:
            subprocess.run(["gzip", "-dc", os.path.join(doc, "changelog.gz")], stdout=out, check=True)
        logged = run(["dpkg-parsechangelog", "-l", changelog, "-S", "Version"]).strip()
        if logged != version:
            fault("the changelog's last entry is version %s, the package's %s" % (logged, version))

        # KWin grants its fake input and its screenshots to the program the desktop file names.
        with open(os.path.join(unpacked, "usr/share/applications/quillmar.desktop")) as desktop_file:
            entry = dict(line.rstrip("\n").split("=", 1) for line in desktop_file if "=" in line)
        for key, value in (("Exec", "/usr/bin/quillmar"),
                           ("X-KDE-Wayland-Interfaces", "org_kde_kwin_fake_input"),
                           ("X-KDE-DBUS-Restricted-Interfaces", "org.kde.KWin.ScreenShot2")):
            if entry.get(key) != value:
                fault("the desktop file's %s is %r, not %r" % (key, entry.get(key), value))

        shown = run([agent_binary, "--version"]).strip()
        if shown != "quillmar %s (protocol version 1)" % version:
            fault("--version printed %r" % shown)

        pictures = make_pictures(scratch)
        headless = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        expected = hashes(built_agent, headless, pictures)

        display = subprocess.Popen([os.path.join(root, "script/virtual-display"), "--window-manager"],
                                   stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        on_display = {**headless, "DISPLAY": display.stdout.readline().split()[0]}

        mapped = set()
        for env, monitors in ((headless, 0), (on_display, 1)):
            where = "on a virtual display" if monitors else "without a display"
            agent = Agent(agent_binary, env)
            if agent.call("ping") != {"ok": True, "version": 1, "id": 1}:
                fault("ping was not answered " + where)
            if len(agent.call("displays").get("displays", [])) != monitors:
                fault("displays did not list %d monitor %s" % (monitors, where))
            for cmd, extra in (("presence_show", {"x": 10, "y": 10, "dx": 200, "dy": 100}), ("presence_hide", {})):
                if not agent.call(cmd, **extra).get("ok"):
                    fault("%s failed %s" % (cmd, where))
            for name, path in pictures.items():
                answer = agent.call("dhash", path=path)
                if not answer.get("ok") or answer != {**expected[name], "id": answer["id"]}:
                    fault("the %s picture hashed %s %s, the build tree's agent %s" % (name, answer, where,
                                                                                     expected[name]))
            mapped |= agent.mapped_libraries()
            status = agent.close()
            if status != 0:
                fault("the agent ended with status %d at end of input %s" % (status, where))

        brought = closure(package_names(control.get("Depends", "")) | package_names(control.get("Recommends", "")))
        libraries = [p for p in mapped if not p.startswith(unpacked)]
        for path, holders in sorted(owners(libraries).items()):
            if not holders & brought:
                fault("the agent maps %s (%s), which no Depends or Recommends brings in" %
                      (path, ", ".join(sorted(holders)) or "no package"))
    finally:
        if display is not None:
            display.stdin.close()
            display.wait(timeout=20)
        shutil.rmtree(scratch, ignore_errors=True)

    if faults:
        sys.exit(1)
    print("package: %s unpacked and run: --version, ping, displays, the frame, %d image formats hashed as "
          "the build tree does (%s); the %d shared objects it mapped all come with its dependencies"
          % (os.path.basename(deb), len(FORMATS), ", ".join(FORMATS), len(libraries)))


if __name__ == "__main__":
    main()
