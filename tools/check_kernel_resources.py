#!/usr/bin/env python3
"""Checks the resource usage of every device kernel in built CUDA executables.

    python3 tools/check_kernel_resources.py [--max-registers N] [--cuobjdump PATH] BINARY...

Runs `cuobjdump --dump-resource-usage` on each binary, prints one line per
kernel and machine-code architecture (registers, stack, local memory, shared
memory, and spill counts where the tool reports them), and exits with

    0  every kernel stays within the limits,
    1  a kernel uses more than N registers per thread (default 128), or any
       stack frame, local memory or spills, or its static shared memory for
       the architecture of --shared-arch (default sm_75, whose limits the host
       device takes) differs from what the kernel declares,
    2  no kernel was found, no kernel of that architecture, or cuobjdump is
       missing or failed.

The declarations (TRIFEX_STATIC_SHARED_BYTES next to each kernel) are what the
host device counts in its launch check; the CUDA build records each in the
section .trifex_static_shared of the program (records of 64 bytes: the kernel
name without namespaces, 56 bytes, then the byte count, 8 bytes), which this
script reads from the ELF file. A kernel with shared memory and no declaration fails.

cuobjdump comes with the CUDA toolkit; where the toolkit lacks it, the PyPI
package nvidia-cuda-cuobjdump provides it. It is looked for in --cuobjdump,
$CUOBJDUMP, PATH, next to nvcc, in /usr/local/cuda/bin and in the Python
packages of NVIDIA.
"""

import argparse
import glob
import os
import re
import shutil
import struct
import subprocess
import sys
import sysconfig

FUNCTION = re.compile(r"^\s*Function\s+(\S+?):\s*(.*)$")
ARCH = re.compile(r"^\s*arch\s*=\s*(\S+)")
FIELD = re.compile(r"([A-Za-z_]+(?:\[\d+\])?):(\d+)")


def find_cuobjdump(explicit):
    if explicit:
        return explicit if os.path.isfile(explicit) and os.access(explicit, os.X_OK) else None
    candidates = [os.environ.get("CUOBJDUMP"), shutil.which("cuobjdump")]
    nvcc = shutil.which("nvcc")
    if nvcc:
        candidates.append(os.path.join(os.path.dirname(os.path.realpath(nvcc)), "cuobjdump"))
    candidates.append("/usr/local/cuda/bin/cuobjdump")
    for key in ("purelib", "platlib"):
        root = sysconfig.get_paths().get(key)
        if root:
            candidates.extend(sorted(glob.glob(os.path.join(root, "nvidia", "*", "bin", "cuobjdump"))))
    for path in candidates:
        if path and os.path.isfile(path) and os.access(path, os.X_OK):
            return path
    return None


def demangle(names):
    """Readable kernel names (namespace::name), the mangled name where c++filt is missing."""
    filt = shutil.which("c++filt")
    if not filt or not names:
        return {n: n for n in names}
    out = subprocess.run([filt], input="\n".join(names), capture_output=True, text=True, check=False).stdout
    readable = out.splitlines()
    if len(readable) != len(names):
        return {n: n for n in names}
    return {n: r.split("(")[0] for n, r in zip(names, readable)}


def parse(text):
    """(arch, mangled name, {field: value}) for every function in the listing."""
    kernels = []
    arch = "?"
    pending = None  # a "Function name:" line whose figures follow on the next line
    for line in text.splitlines():
        m = ARCH.match(line)
        if m:
            arch = m.group(1)
            continue
        m = FUNCTION.match(line)
        if m:
            fields = dict((k, int(v)) for k, v in FIELD.findall(m.group(2)))
            if fields:
                kernels.append((arch, m.group(1), fields))
                pending = None
            else:
                pending = m.group(1)
            continue
        if pending is not None:
            fields = dict((k, int(v)) for k, v in FIELD.findall(line))
            if fields:
                kernels.append((arch, pending, fields))
            pending = None
    return kernels


SHARED_SECTION = ".trifex_static_shared"
SHARED_RECORD = struct.Struct("<56sQ")


def elf_section(path, wanted):
    """The contents of the named section of a 64-bit little-endian ELF file, or None."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:4] != b"\x7fELF" or data[4] != 2 or data[5] != 1:
        return None
    shoff, = struct.unpack_from("<Q", data, 0x28)
    shentsize, shnum, shstrndx = struct.unpack_from("<HHH", data, 0x3A)
    headers = [struct.unpack_from("<IIQQQQIIQQ", data, shoff + i * shentsize) for i in range(shnum)]
    names = headers[shstrndx]
    for name, _, _, _, offset, size, _, _, _, _ in headers:
        start = names[4] + name
        if data[start:data.index(b"\0", start)].decode() == wanted:
            return data[offset:offset + size]
    return None


def declared_shared(binary):
    """{kernel name without namespaces: declared static shared bytes} of one program."""
    section = elf_section(binary, SHARED_SECTION) or b""
    declared = {}
    for i in range(0, len(section) - SHARED_RECORD.size + 1, SHARED_RECORD.size):
        name, size = SHARED_RECORD.unpack_from(section, i)
        name = name.split(b"\0")[0].decode()
        if name:
            declared[name] = size
    return declared


def short_name(readable):
    """A demangled kernel name without namespaces and template arguments."""
    return readable.split("<")[0].split("::")[-1]


def shared_problems(fields, declared, name):
    shared = fields.get("SHARED", 0)
    if name not in declared:
        return ["%d bytes of shared memory, not declared" % shared] if shared > 0 else []
    if declared[name] != shared:
        return ["declares %d bytes of shared memory" % declared[name]]
    return []


def problems(fields, max_registers):
    found = []
    if fields.get("REG", 0) > max_registers:
        found.append("more than %d registers" % max_registers)
    if fields.get("STACK", 0) > 0:
        found.append("stack frame")
    if fields.get("LOCAL", 0) > 0:
        found.append("local memory")
    spills = sum(v for k, v in fields.items() if "SPILL" in k.upper())
    if spills > 0:
        found.append("spills")
    return found


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("binaries", nargs="+", help="CUDA executables or object files")
    parser.add_argument("--max-registers", type=int, default=128)
    parser.add_argument("--cuobjdump", help="path of the cuobjdump to use")
    parser.add_argument("--shared-arch", default="sm_75",
                        help="architecture whose static shared memory must match the declarations")
    args = parser.parse_args()

    tool = find_cuobjdump(args.cuobjdump)
    if tool is None:
        print("ERROR: cuobjdump not found (CUDA toolkit, or: pip install nvidia-cuda-cuobjdump)", file=sys.stderr)
        return 2

    rows = []
    for binary in args.binaries:
        run = subprocess.run([tool, "--dump-resource-usage", binary], capture_output=True, text=True, check=False)
        if run.returncode != 0:
            print("ERROR: %s failed on %s: %s" % (tool, binary, run.stderr.strip()), file=sys.stderr)
            return 2
        kernels = parse(run.stdout)
        if not kernels:
            print("ERROR: no kernel found in %s" % binary, file=sys.stderr)
            return 2
        if not any(arch == args.shared_arch for arch, _, _ in kernels):
            print("ERROR: no %s code in %s: shared memory not compared" % (args.shared_arch, binary), file=sys.stderr)
            return 2
        rows.extend((binary, arch, name, fields) for arch, name, fields in kernels)
    declarations = {binary: declared_shared(binary) for binary in args.binaries}

    names = demangle(sorted({name for _, _, name, _ in rows}))
    width = max([len("kernel")] + [len(names[name]) for _, _, name, _ in rows])
    bin_width = max([len("binary")] + [len(os.path.basename(b)) for b, _, _, _ in rows])
    print("%-*s  %-7s  %-*s  %4s  %5s  %5s  %6s  %s" %
          (bin_width, "binary", "arch", width, "kernel", "REG", "STACK", "LOCAL", "SHARED", "result"))
    failures = 0
    for binary, arch, name, fields in rows:
        found = problems(fields, args.max_registers)
        if arch == args.shared_arch:
            found += shared_problems(fields, declarations[binary], short_name(names[name]))
        failures += bool(found)
        spill = ["%s:%d" % (k, v) for k, v in sorted(fields.items()) if "SPILL" in k.upper()]
        print("%-*s  %-7s  %-*s  %4d  %5d  %5d  %6d  %s" %
              (bin_width, os.path.basename(binary), arch, width, names[name], fields.get("REG", 0),
               fields.get("STACK", 0), fields.get("LOCAL", 0), fields.get("SHARED", 0),
               " ".join(spill + (["FAIL: " + ", ".join(found)] if found else ["ok"]))))
    print("%d kernel entries, %d over the limits (at most %d registers, no stack, local memory or spills; "
          "on %s static shared memory as declared)" % (len(rows), failures, args.max_registers, args.shared_arch))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
