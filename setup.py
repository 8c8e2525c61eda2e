"""Builds the extension with the project's own CMake build, so that the
module is compiled with the library's flags from the library's sources."""
import os
import re
import shutil
import subprocess
import sys
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = Path(__file__).resolve().parent


def project_version():
    found = re.search(r"project\(pixchain VERSION ([0-9.]+)", (ROOT / "CMakeLists.txt").read_text())
    return found.group(1)


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        target = Path(self.get_ext_fullpath(ext.name)).resolve()
        build = Path(self.build_temp).resolve() / "cmake"
        configure = [
            "cmake", "-S", str(ROOT), "-B", str(build), "-DCMAKE_BUILD_TYPE=Release",
            "-DPIXCHAIN_PYTHON=ON", "-DPIXCHAIN_PROGRAMS=OFF", "-DPIXCHAIN_TESTS=OFF",
            f"-DPython_EXECUTABLE={sys.executable}",
        ]
        if shutil.which("ninja"):
            configure += ["-G", "Ninja"]
        subprocess.run(configure, check=True)
        subprocess.run(["cmake", "--build", str(build), "--target", "_core", "-j", str(os.cpu_count() or 2)], check=True)
        built = next((build / "python" / "pixchain").glob("_core*"))
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(built, target)


setup(
    version=project_version(),
    packages=["pixchain"],
    package_dir={"": "python"},
    package_data={"pixchain": ["*.pyi", "py.typed"]},
    ext_modules=[Extension("pixchain._core", sources=[])],
    cmdclass={"build_ext": CMakeBuild},
    # build/ is CMake's build tree.
    options={"build": {"build_base": "build-python"}},
)
