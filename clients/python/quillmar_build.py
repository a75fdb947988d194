"""The build backend of the quillmar client (PEP 517): a pure-Python wheel from the standard library.

pip calls build_wheel in an isolated environment; with no requirements to fetch, installing
needs no network.
"""

import base64
import hashlib
import os
import re
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
PACKAGE = "quillmar"


def _project():
    with open(os.path.join(HERE, "pyproject.toml"), encoding="utf-8") as f:
        text = f.read()
    table = text.split("[project]", 1)[1].split("\n[", 1)[0]
    fields = dict(re.findall(r'^(name|version|description|requires-python) = "(.*)"$', table, re.M))
    return fields


def _metadata(project):
    return (
        "Metadata-Version: 2.1\n"
        "Name: %s\nVersion: %s\nSummary: %s\nRequires-Python: %s\nLicense: MIT\n"
        % (project["name"], project["version"], project["description"], project["requires-python"])
    )


def _dist_info(project):
    return "%s-%s.dist-info" % (project["name"], project["version"])


def _record_line(path, data):
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
    return "%s,sha256=%s,%d\n" % (path, digest, len(data))


def get_requires_for_build_wheel(config_settings=None):
    return []


def prepare_metadata_for_build_wheel(metadata_directory, config_settings=None):
    project = _project()
    folder = os.path.join(metadata_directory, _dist_info(project))
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "METADATA"), "w", encoding="utf-8") as f:
        f.write(_metadata(project))
    return _dist_info(project)


def build_wheel(wheel_directory, config_settings=None, metadata_directory=None):
    project = _project()
    name = "%s-%s-py3-none-any.whl" % (project["name"], project["version"])
    info = _dist_info(project)
    files = []
    for entry in sorted(os.listdir(os.path.join(HERE, PACKAGE))):
        if entry.endswith(".py") or entry == "py.typed":
            with open(os.path.join(HERE, PACKAGE, entry), "rb") as f:
                files.append(("%s/%s" % (PACKAGE, entry), f.read()))
    files.append((info + "/METADATA", _metadata(project).encode()))
    files.append((info + "/WHEEL", b"Wheel-Version: 1.0\nGenerator: quillmar_build\nRoot-Is-Purelib: true\nTag: py3-none-any\n"))
    files.append((info + "/top_level.txt", (PACKAGE + "\n").encode()))
    record = "".join(_record_line(path, data) for path, data in files) + info + "/RECORD,,\n"
    with zipfile.ZipFile(os.path.join(wheel_directory, name), "w", zipfile.ZIP_DEFLATED) as wheel:
        for path, data in files:
            wheel.writestr(path, data)
        wheel.writestr(info + "/RECORD", record)
    return name
