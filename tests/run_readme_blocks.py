"""Runs the README's code blocks as a reader would, each in a scratch folder
of its own, with the built programs on PATH and the built module on
PYTHONPATH:

    run_readme_blocks.py SOURCE_DIR BUILD_DIR [CXX]

```sh blocks run in bash -e, ```python blocks in this interpreter (with
matplotlib's Agg backend, so plt.show() shows nothing), ```cpp blocks are
compiled as whole files with -Wall -Wextra -Wconversion -Werror. The names
the README uses (photo.png, map.pgm, map.super, maps/, maps.txt, samples/)
are the samples, copied into the folder under those names.

Skipped, and said so:
  - a block right after a line <!-- not run: REASON --> (package installs,
    sudo, clusters: Slurm, ssh, a Dask scheduler);
  - a python block that imports a module not installed here (OpenCV, say).

A failure names the block and its line in README.md: a traceback's or a
command's line number is the README's own.
"""
import importlib.util
import os
import re
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

FENCE = re.compile(r"^```(\w*)\s*$")
NOT_RUN = re.compile(r"^<!--\s*not run:\s*(.+?)\s*-->\s*$")


def blocks(readme):
    """(language, first line number of the code, code, reason not to run or None) of each fenced block."""
    lines = readme.read_text().split("\n")
    found, reason, n = [], None, 0
    while n < len(lines):
        skip = NOT_RUN.match(lines[n])
        if skip:
            reason = skip.group(1)
        fence = FENCE.match(lines[n])
        if fence:
            end = next(k for k in range(n + 1, len(lines)) if lines[k].startswith("```"))
            found.append((fence.group(1), n + 2, "\n".join(lines[n + 1:end]) + "\n", reason))
            reason, n = None, end
        elif lines[n].strip() and not skip:
            reason = None
        n += 1
    return found


def missing_module(code):
    """The first module the block imports that is not installed, or None."""
    for line in code.split("\n"):
        words = line.split()
        if words[:1] == ["import"]:
            names = [part.split()[0] for part in line.split("import", 1)[1].split(",")]
        elif words[:1] == ["from"] and "import" in words:
            names = [words[1]]
        else:
            continue
        for name in names:
            top = name.split(".")[0]
            if top and importlib.util.find_spec(top) is None:
                return top
    return None


def scratch_folder(source, build, folder):
    shutil.copytree(source / "samples", folder / "samples")
    shutil.copy(source / "samples" / "coffee.png", folder / "photo.png")
    shutil.copy(source / "samples" / "camera.pgm", folder / "map.pgm")
    (folder / "maps").mkdir()
    for name in ("samples/camera.pgm", "tests/data/brick.pgm", "tests/data/horse.pgm"):
        shutil.copy(source / name, folder / "maps")
    (folder / "maps.txt").write_text("".join(f"maps/{p.name}\n" for p in sorted((folder / "maps").iterdir())))
    subprocess.run([str(build / "pixchain"), "-i", "map.pgm", "-o", "map.super"], cwd=folder, check=True, capture_output=True)


def environment(build, tools):
    env = dict(os.environ)
    # python3 in a block is this interpreter, as on Debian it is /usr/bin/python3.
    (tools / "python3").symlink_to(sys.executable)
    env["PATH"] = f"{build}{os.pathsep}{tools}{os.pathsep}{env.get('PATH', '')}"
    env["PYTHONPATH"] = str(build / "python")
    env["MPLBACKEND"] = "Agg"
    return env


def run(language, line, code, folder, env, source, build, cxx):
    """None when the block worked, else what went wrong."""
    pad = "\n" * (line - 2)  # so that the file's line numbers are the README's
    if language == "sh":
        script = folder / "README.md.sh"
        script.write_text("set -e; trap 'echo \"README.md line $LINENO: this command failed\" >&2' ERR\n" + pad + code)
        command = ["bash", str(script)]
    elif language == "python":
        script = folder / "README.md.py"
        script.write_text("\n" + pad + code)
        command = [sys.executable, str(script)]
    else:
        unit = folder / "README.md.cpp"
        unit.write_text("\n" + pad + code)
        command = [cxx, "-std=c++20", "-fsyntax-only", "-Wall", "-Wextra", "-Wconversion", "-Werror",
                   f"-I{source / 'include'}", f"-I{build / 'include'}", str(unit)]
    done = subprocess.run(command, cwd=folder, env=env, capture_output=True, text=True, timeout=300, check=False)
    if done.returncode != 0:
        said = (done.stdout + done.stderr).split("\n")
        return f"exit status {done.returncode}\n" + "\n".join(said[-60:] if len(said) > 60 else said)
    return None


def main():
    source, build = Path(sys.argv[1]).resolve(), Path(sys.argv[2]).resolve()
    cxx = sys.argv[3] if len(sys.argv) > 3 else "c++"
    sys.path.insert(0, str(build / "python"))  # so that the module counts as installed
    failures, ran = [], 0
    with tempfile.TemporaryDirectory() as work:
        tools = Path(work) / "tools"
        tools.mkdir()
        env = environment(build, tools)
        for language, line, code, reason in blocks(source / "README.md"):
            if language not in ("sh", "python", "cpp"):
                continue
            where = f"README.md line {line} ({language})"
            if reason:
                print(f"{where}: not run: {reason}")
                continue
            module = missing_module(code) if language == "python" else None
            if module:
                print(f"{where}: not run: needs the Python module {module}, not installed here")
                continue
            folder = Path(work) / f"block-{line}"
            folder.mkdir()
            scratch_folder(source, build, folder)
            failure = run(language, line, code, folder, env, source, build, cxx)
            ran += 1
            print(f"{where}: {'FAILED' if failure else 'ok'}")
            if failure:
                failures.append(f"{where} failed, the block:\n{code}\n{failure}")
    for failure in failures:
        print("\n" + failure, file=sys.stderr)
    print(f"{ran} blocks run, {len(failures)} failed")
    return 1 if failures or ran == 0 else 0


if __name__ == "__main__":
    sys.exit(main())
