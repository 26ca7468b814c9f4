#!/usr/bin/env python3
"""The symbols the faces' modules take from the program they are loaded into.

Usage: module_imports.py DYNAMIC_LIST LINKER_ARGS MODULE...

A module links the face's own libraries but neither the C++ runtime nor the
program's layers: each symbol it leaves undefined that none of the libraries
it needs defines is the program's to give (the program's own functions, and
the C++ runtime, which the program carries linked in). DYNAMIC_LIST gets
those names for the linker's --dynamic-list, so the program exports them and
nothing else; LINKER_ARGS gets a --require-defined for each, so the program
links in what only a module uses, and a symbol nothing defines fails the
program's link instead of the module's loading.
"""
import re
import subprocess
import sys


def symbols(path, *which):
    out = subprocess.run(["nm", "-D", "--format=posix", *which, path],
                         check=True, capture_output=True, text=True).stdout
    return [line.split()[:2] for line in out.splitlines() if line.strip()]


def needed_libraries(module):
    out = subprocess.run(["ldd", module], check=True, capture_output=True, text=True).stdout
    return [m.group(1) for m in re.finditer(r"=> (/\S+)", out)]


dynamic_list, linker_args, modules = sys.argv[1], sys.argv[2], sys.argv[3:]
imports = set()
for module in modules:
    provided = set()
    for library in needed_libraries(module):
        provided |= {name.split("@")[0] for name, _ in symbols(library, "--defined-only")}
    for name, kind in symbols(module, "--undefined-only"):
        # A weak reference may stay unbound; a versioned one names its library.
        if kind == "U" and "@" not in name and name not in provided:
            imports.add(name)

names = sorted(imports)
with open(dynamic_list, "w") as f:
    f.write("/* Made by cmake/module_imports.py: what the faces' modules take from the program. */\n{\n")
    f.writelines(f'  "{n}";\n' for n in names)
    f.write("};\n")
with open(linker_args, "w") as f:
    f.writelines(f"--require-defined={n}\n" for n in names)
