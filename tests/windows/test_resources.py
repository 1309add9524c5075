"""The resources of tovrel.exe: the version information, read back through the Windows version
interface under Wine, and the embedded application manifest."""

from __future__ import annotations

import re
import subprocess
import xml.etree.ElementTree as ET

import pytest

from wine_support import ROOT, STANDINS, tovrel_command

PROJECT_VERSION = re.search(r"project\(tovrel VERSION (\d+\.\d+\.\d+)",
                            (ROOT / "CMakeLists.txt").read_text()).group(1)
ASM_V1 = "{urn:schemas-microsoft-com:asm.v1}"
ASM_V3 = "{urn:schemas-microsoft-com:asm.v3}"
COMPAT = "{urn:schemas-microsoft-com:compatibility.v1}"
SETTINGS_2016 = "{http://schemas.microsoft.com/SMI/2016/WindowsSettings}"
SUPPORTED_OS = {
    "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}",  # Windows 10 and 11
    "{1f676c76-80e1-4239-95bb-83d0f6d0da78}",  # Windows 8.1
    "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}",  # Windows 8
    "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}",  # Windows 7
}


def tovrel_exe():
    return tovrel_command()[-1]


@pytest.fixture(scope="module")
def version_fields():
    """The fields of tovrel.exe's version resource as version_info.exe reports them."""
    wrapper = tovrel_command()[:-1]
    completed = subprocess.run([*wrapper, str(STANDINS / "version_info.exe"), tovrel_exe()],
                               capture_output=True, timeout=60, stdin=subprocess.DEVNULL)
    assert completed.returncode == 0, completed.stderr
    lines = completed.stdout.decode().splitlines()
    return dict(line.split("=", 1) for line in lines)


@pytest.mark.parametrize("field,expected", [
    ("FixedFileVersion", PROJECT_VERSION + ".0"),
    ("FixedProductVersion", PROJECT_VERSION + ".0"),
    ("FileVersion", PROJECT_VERSION),
    ("ProductVersion", PROJECT_VERSION),
    ("ProductName", "tovrel"),
    ("OriginalFilename", "tovrel.exe"),
])
def test_version_resource_names_the_project_version(version_fields, field, expected):
    assert version_fields.get(field) == expected


def test_version_resource_describes_the_program(version_fields):
    assert "lumvo" in version_fields["FileDescription"]
    assert "MIT" in version_fields["LegalCopyright"]


def embedded_manifest() -> ET.Element:
    data = open(tovrel_exe(), "rb").read()
    start = data.find(b"<?xml")
    end = data.find(b"</assembly>", start)
    assert start >= 0 and end > start, "no application manifest in tovrel.exe"
    return ET.fromstring(data[start:end + len(b"</assembly>")])


def test_manifest_runs_as_invoker_on_the_supported_systems_with_long_paths():
    manifest = embedded_manifest()
    assert manifest.tag == ASM_V1 + "assembly"
    level = manifest.find(f".//{ASM_V3}requestedExecutionLevel")
    assert level is not None and level.get("level") == "asInvoker"
    assert level.get("uiAccess") == "false"
    supported = {entry.get("Id") for entry in manifest.iter(COMPAT + "supportedOS")}
    assert supported == SUPPORTED_OS
    long_paths = manifest.find(f".//{SETTINGS_2016}longPathAware")
    assert long_paths is not None and long_paths.text == "true"
