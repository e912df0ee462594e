#!/usr/bin/env python3
"""Checks a release archive as its user relies on it: its name and members, their times,
owners and modes, the README's line ends, the Windows files' imports, exports and version
resource, the ELF files' class and run-time needs, the programs' --version lines, and the
unpacked host answering a lookup with the unpacked module against a list served on loopback
(the Windows ones under Wine).

The lookup runs in a network namespace of its own, where the list location's host name
resolves to 127.0.0.1 and nginx serves the archive's sample list at the location's port and
path: the modules are checked exactly as shipped, whatever location is built in, and no
other program's loopback ports are in the way. For an https:// location nginx serves it over
TLS with a certificate for the location's host issued at check time by the CA of --tls-ca
and --tls-ca-key, the CA the release pins; a release for the system's roots trusts no CA a
check could hold the key of, so its lookup is not tried.

  check_archive.py --platform P --version V --location L [--epoch T] [--wine-run WINE_RUN]
                   [--tls-ca CERTIFICATES --tls-ca-key KEY] [--background-refresh]
                   [--make-with CPACK_CONFIG [--cpack CPACK]] [ARCHIVE_OR_DIR]

With --make-with it first packs the archive with cpack into a scratch folder (as the tests
of a build do). Exit status 0 all held, 1 a check failed, 77 the lookup could not be tried
(no network namespace here, or no CA key for an https:// location), 2 usage.
"""

import argparse
import ipaddress
import json
import os
import shutil
import socket
import stat
import subprocess
import sys
import tarfile
import tempfile
import time
import zipfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from checks import Checks  # noqa: E402
import lookup_pki  # noqa: E402

PROGRAMS = ["watchlist-host", "watchlist-fetch", "watchlist-check"]
SYSTEM_DLLS = {"KERNEL32.DLL", "WS2_32.DLL", "MSVCRT.DLL"}
# SChannel's, for the files of a build for an https:// location.
TLS_DLLS = {"SECUR32.DLL", "CRYPT32.DLL"}
# The C library of either class, and nothing else: libstdc++ and libgcc are linked in.
C_LIBRARY = {"libc.so.6", "libm.so.6", "libdl.so.2", "libpthread.so.0", "librt.so.1",
             "ld-linux.so.2", "ld-linux-x86-64.so.2"}
# OpenSSL 3, for the files of a build for an https:// location.
OPENSSL = {"libssl.so.3", "libcrypto.so.3"}
ELF_CLASS = {"linux-x86": (1, 3), "linux-x86_64": (2, 62)}  # (EI_CLASS, e_machine)
# Each Windows archive's PE machine and optional header magic, and the binutils that read it.
PE_KIND = {"win32": (0x14C, 0x10B, "PE32 for i386", "i686-w64-mingw32"),
           "win64": (0x8664, 0x20B, "PE32+ for x86-64", "x86_64-w64-mingw32")}
UNLISTED = "NotOnTheList"
# The opening line of a background build's README.txt (cmake/packaging.cmake writes it).
BACKGROUND_LINE = ("This build refreshes its list in the background: a scheduled or forced "
                   "refresh downloads over the host's pulses, and the old list answers until the "
                   "new one is whole.")
SKIPPED = 77


def expected_members(top, platform):
    windows = platform in PE_KIND
    files = ["Corvay_Watchlist.dll" if windows else "Corvay_Watchlist.so", "names.txt",
             "README.txt"] + [p + (".exe" if windows else "") for p in PROGRAMS]
    return sorted(f"{top}/{name}" for name in files)


def zip_owner(extra):
    """(uid, gid) from a zip member's Info-ZIP Unix field (0x7875), or None without one."""
    position = 0
    while position + 4 <= len(extra):
        kind, size = int.from_bytes(extra[position:position + 2], "little"), \
            int.from_bytes(extra[position + 2:position + 4], "little")
        data = extra[position + 4:position + 4 + size]
        if kind == 0x7875 and data[:1] == b"\x01":
            uid_size = data[1]
            gid_size = data[2 + uid_size]
            return (int.from_bytes(data[2:2 + uid_size], "little"),
                    int.from_bytes(data[3 + uid_size:3 + uid_size + gid_size], "little"))
        position += 4 + size
    return None


def read_members(archive):
    """(name, is_directory, mode, mtime, owner) of each member, in the archive's order."""
    members = []
    if archive.endswith(".zip"):
        with zipfile.ZipFile(archive) as z:
            for info in z.infolist():
                mode = info.external_attr >> 16
                stamp = time.mktime(info.date_time + (0, 0, -1))
                members.append((info.filename.rstrip("/"), info.is_dir(), stat.S_IMODE(mode),
                                int(stamp), zip_owner(info.extra)))
    else:
        with tarfile.open(archive) as t:
            for info in t.getmembers():
                members.append((info.name.rstrip("/"), info.isdir(), info.mode, info.mtime,
                                (info.uid, info.gid, info.uname, info.gname)))
    return members


def unpack(archive, into):
    if archive.endswith(".zip"):
        with zipfile.ZipFile(archive) as z:
            for info in z.infolist():
                path = z.extract(info, into)
                os.chmod(path, (info.external_attr >> 16) & 0o777 or 0o644)
    else:
        with tarfile.open(archive) as t:
            t.extractall(into, filter="tar") if hasattr(tarfile, "data_filter") else t.extractall(into)


def check_members(checks, archive, top, platform, epoch):
    members = read_members(archive)
    names = [m[0] for m in members if not m[1]]
    checks.expect(names == expected_members(top, platform),
                  "the members are the module, the three programs, names.txt and README.txt, "
                  f"in one folder {top}/, sorted by name", f"got {names}")
    directories = [m[0] for m in members if m[1]]
    checks.expect(directories in ([], [top]), "no folder but the top one", f"got {directories}")
    if archive.endswith(".tar.gz"):
        owners = {m[4] for m in members}
        checks.expect(owners == {(0, 0, "", "")} or owners == {(0, 0, "root", "root")},
                      "every member belongs to 0:0", f"got {owners}")
        times = {m[3] for m in members}
        checks.expect(len(times) == 1 and (epoch is None or times == {epoch}),
                      "every member has the one release time" +
                      (f" {epoch}" if epoch is not None else ""), f"got {times}")
    else:
        owners = {m[4] for m in members}
        checks.expect(owners <= {(0, 0), None}, "every member belongs to 0:0", f"got {owners}")
        # Zip keeps local times at two-second steps: one time for all is what can be asked.
        times = {m[3] for m in members}
        checks.expect(len(times) == 1, "every member has the one release time", f"got {times}")
    for name, is_directory, mode, _, _ in members:
        want = 0o644 if name.endswith(".txt") else 0o755
        checks.expect(mode == want, f"{name} has mode {want:o}", f"got {mode:o}")


def readme_opening(readme):
    """The lines of README.txt before its first empty one."""
    return readme.replace(b"\r\n", b"\n").split(b"\n\n", 1)[0].decode("utf-8", "replace").split("\n")


def check_texts(checks, top_dir, platform, background):
    readme = open(os.path.join(top_dir, "README.txt"), "rb").read()
    checks.expect(b"Watchlist_CheckName" in readme and b"Unable to retreive watchlist" in readme,
                  "README.txt is the operators' guide", "it names neither")
    opening = readme_opening(readme)
    checks.expect((BACKGROUND_LINE in opening) == background,
                  "README.txt opens with the background refresh's line" if background else
                  "README.txt says nothing of a background refresh", f"it opens {opening}")
    if platform in PE_KIND:
        bare = readme.replace(b"\r\n", b"")
        checks.expect(b"\r\n" in readme and b"\n" not in bare and b"\r" not in bare,
                      "README.txt ends every line with CR LF", "a line ends otherwise")
    else:
        checks.expect(b"\r" not in readme, "README.txt has LF line ends only", "it holds a CR")
    sample = open(os.path.join(top_dir, "names.txt"), "rb").read()
    checks.expect(sample.strip(b"\n") != b"" and b"\r" not in sample and b"\0" not in sample,
                  "names.txt is a list of names with LF line ends", "empty, or CR or NUL in it")


def run(command, **kwargs):
    return subprocess.run(command, capture_output=True, text=True, errors="replace", **kwargs)


def pe_machine_and_magic(path):
    """(COFF machine, optional header magic) of a PE file, or None when it is not one."""
    data = open(path, "rb").read(4096)
    if data[:2] != b"MZ":
        return None
    offset = int.from_bytes(data[60:64], "little")
    if data[offset:offset + 4] != b"PE\0\0":
        return None
    return (int.from_bytes(data[offset + 4:offset + 6], "little"),
            int.from_bytes(data[offset + 24:offset + 26], "little"))


def check_windows_files(checks, top_dir, platform, version, location, objdump, windres,
                        check_dll):
    machine, magic, kind, _ = PE_KIND[platform]
    dll = os.path.join(top_dir, "Corvay_Watchlist.dll")
    tls = location.startswith("https://")
    result = run(["bash", check_dll, objdump, dll, platform] + (["tls"] if tls else []))
    checks.expect(result.returncode == 0, f"the DLL is {kind}, exports exactly SQLoad, SQPulse, "
                  "SQUnload and SQCallback and imports only system DLLs", result.stdout.strip())
    for name in ["Corvay_Watchlist.dll"] + [p + ".exe" for p in PROGRAMS]:
        path = os.path.join(top_dir, name)
        found = pe_machine_and_magic(path)
        checks.expect(found == (machine, magic),
                      f"{name} is {kind} (machine {machine:#x}, magic {magic:#x})",
                      "not a PE file" if found is None else
                      f"machine {found[0]:#x}, magic {found[1]:#x}")
        headers = run([objdump, "-p", path]).stdout
        imports = {line.split()[-1].upper() for line in headers.splitlines()
                   if "DLL Name:" in line}
        allowed = SYSTEM_DLLS | (TLS_DLLS if tls else set())
        checks.expect(imports and imports <= allowed, f"{name} imports only {sorted(allowed)}",
                      f"imports {sorted(imports)}")
        checks.expect("Time/Date\t\tThu Jan  1 00:00:00 1970" in headers or
                      "Time/Date\t\t00000000" in headers,
                      f"{name} carries no link time stamp",
                      [l for l in headers.splitlines() if l.startswith("Time/Date")])
        resource = run([windres, "-i", path, "-O", "rc"]).stdout
        values = {}
        for line in resource.splitlines():
            line = line.strip()
            if line.startswith("VALUE \""):
                key, _, value = line[len("VALUE \""):].partition("\", ")
                values[key] = value.strip().strip("\"").replace("\"\"", "\"")
        numbers = ", ".join((version.split(".") + ["0"] * 4)[:4])
        checks.expect(f"FILEVERSION {numbers}" in resource and
                      f"PRODUCTVERSION {numbers}" in resource and
                      values.get("FileVersion") == version and
                      values.get("ProductVersion") == version,
                      f"{name}'s version resource says {version}", values)
        checks.expect(values.get("OriginalFilename") == name and values.get("FileDescription"),
                      f"{name}'s version resource names the file and describes it", values)
        checks.expect(location in values.get("Comments", ""),
                      f"{name}'s version resource gives the list location in Comments", values)


def check_elf_files(checks, top_dir, platform, location):
    want_class, want_machine = ELF_CLASS[platform]
    allowed = C_LIBRARY | (OPENSSL if location.startswith("https://") else set())
    what = "the C library and OpenSSL 3" if location.startswith("https://") else "the C library"
    for name in ["Corvay_Watchlist.so"] + PROGRAMS:
        path = os.path.join(top_dir, name)
        header = open(path, "rb").read(20)
        byte_order = "little"
        is_elf = header[:4] == b"\x7fELF"
        elf_class = header[4] if is_elf else None
        machine = int.from_bytes(header[18:20], byte_order) if is_elf else None
        checks.expect(is_elf and elf_class == want_class and machine == want_machine,
                      f"{name} is ELF{32 if want_class == 1 else 64} for "
                      f"{'i386' if want_machine == 3 else 'x86-64'}",
                      f"class {elf_class}, machine {machine}")
        dynamic = run(["readelf", "-d", path]).stdout
        needed = {line.split("[")[1].rstrip("]") for line in dynamic.splitlines()
                  if "(NEEDED)" in line}
        checks.expect(needed <= allowed, f"{name} needs only {what}",
                      f"needs {sorted(needed - allowed)}")
    # The C++ run time linked into the module stays its own: a host sees the entry points.
    symbols = run(["nm", "-D", "--defined-only", os.path.join(top_dir, "Corvay_Watchlist.so")])
    exported = sorted(line.split()[-1] for line in symbols.stdout.splitlines()
                      if line.split()[1:2] != ["A"])
    checks.expect(exported == ["SQCallback", "SQLoad", "SQPulse", "SQUnload"],
                  "Corvay_Watchlist.so exports exactly SQLoad, SQPulse, SQUnload and SQCallback",
                  f"exports {exported[:10]}{'...' if len(exported) > 10 else ''}")
    # Nothing in the module throws; the run time's terminate handler, which comes with every
    # throw and every guarded static, shows that such a piece has slipped in.
    module_bytes = open(os.path.join(top_dir, "Corvay_Watchlist.so"), "rb").read()
    checks.expect(b"terminate called after throwing" not in module_bytes,
                  "Corvay_Watchlist.so carries none of the C++ run time's exception handling")


def program_command(top_dir, name, platform, wine_run):
    if platform in PE_KIND:
        return [wine_run, os.path.join(top_dir, name + ".exe")]
    return [os.path.join(top_dir, name)]


def readme_trust(top_dir, location):
    """The trust README.txt's first line gives for an https:// location, or None."""
    with open(os.path.join(top_dir, "README.txt"), "rb") as handle:
        first = handle.readline().decode("utf-8", "replace").rstrip("\r\n")
    opening = f"This build fetches its list over HTTPS from {location}; trust: "
    if not (first.startswith(opening) and first.endswith(".")):
        return None
    return first[len(opening):-1]


def check_version_lines(checks, top_dir, platform, version, location, wine_run, env, pinned):
    trust = None
    if location.startswith("https://"):
        # The README and the programs say the same trust; a check CA means pinned roots.
        trust = readme_trust(top_dir, location)
        checks.expect(trust is not None and
                      (trust.startswith("pinned roots from ") if pinned else True),
                      "README.txt opens with the location and the " +
                      ("pinned " if pinned else "") + "roots its module trusts",
                      f"trust {trust!r}")
        print(f"README.txt's trust: {trust}")
    for name in PROGRAMS:
        result = run(program_command(top_dir, name, platform, wine_run) + ["--version"],
                     cwd=top_dir, env=env, timeout=120)
        lines = result.stdout.replace("\r", "").splitlines()
        want = [f"{name} {version}", f"built-in list location: {location}"]
        if trust is not None:
            want.append(f"trust: {trust}")
        checks.expect(result.returncode == 0 and lines[:len(want)] == want,
                      f"{name} --version gives " + ", ".join(want[1:]), result.stdout.strip())


def split_location(location):
    """(tls, host, port, path) of a list location, host[:port]/path or the same after
    https://, whose port is 443 unless written."""
    tls = location.startswith("https://")
    authority, _, path = location[len("https://") if tls else 0:].partition("/")
    host, _, port = authority.partition(":")
    return tls, host, int(port or (443 if tls else 80)), "/" + path.split("?")[0]


def serving_address(host):
    """The loopback address to serve host on, or None when it is an address off loopback."""
    try:
        address = ipaddress.IPv4Address(host)
    except ValueError:
        return "127.0.0.1"
    return str(address) if address.is_loopback else None


def shared_wine_prefix(platform):
    """The prefix cmake/wine-run.sh runs the platform's programs in, and the variable that
    names it: the 64-bit programs have a prefix of their own."""
    if platform == "win64":
        return (os.environ.get("WATCHLIST_WINEPREFIX64", os.path.expanduser("~/.wine64")),
                "WATCHLIST_WINEPREFIX64")
    return os.environ.get("WINEPREFIX", os.path.expanduser("~/.wine")), "WINEPREFIX"


def light_wine_prefix(work, shared):
    """A prefix of its own over the shared one's drive: Wine makes the sockets in the
    wineserver, so the check needs a server inside its namespace, not the shared one."""
    prefix = os.path.join(work, "wineprefix")
    os.makedirs(os.path.join(prefix, "dosdevices"))
    for name in (".update-timestamp", "system.reg", "user.reg", "userdef.reg"):
        shutil.copy2(os.path.join(shared, name), prefix)
    os.symlink(os.path.join(shared, "drive_c"), os.path.join(prefix, "drive_c"))
    os.symlink("../drive_c", os.path.join(prefix, "dosdevices", "c:"))
    os.symlink("/", os.path.join(prefix, "dosdevices", "z:"))
    return prefix


def server_tls_lines(tls_ca, host, work):
    """nginx's lines for a listener over TLS with a certificate for host from tls_ca."""
    certificate, key = lookup_pki.issue_server(tls_ca[0], tls_ca[1], host,
                                               os.path.join(work, "server-tls"))
    return f" ssl; ssl_certificate {certificate}; ssl_certificate_key {key}"


def check_lookup(checks, top_dir, platform, location, wine_run, work, tls_ca):
    tls, host, port, path = split_location(location)
    address = serving_address(host)
    if address is None:
        print(f"skip: the lookup: {host} is an address off loopback, which no test serves")
        return True
    if tls and tls_ca is None:
        print(f"skip: the lookup: {location} is fetched over TLS, and without the CA the "
              "release pins (--tls-ca and --tls-ca-key) no test server has a certificate "
              "its module trusts; a release for the system's roots never has one")
        return False
    names = open(os.path.join(top_dir, "names.txt"), "rb").read().decode("latin-1").split("\n")
    listed = next(name for name in names if name)
    root = os.path.join(work, "www")
    os.makedirs(os.path.dirname(root + path), exist_ok=True)
    shutil.copy(os.path.join(top_dir, "names.txt"), root + path)
    os.makedirs(os.path.join(work, "nginx-tmp"))
    temp = os.path.join(work, "nginx-tmp")
    listen_tls = server_tls_lines(tls_ca, host, work) if tls else ""
    with open(os.path.join(work, "nginx.conf"), "w") as conf:
        conf.write(f"""daemon off;
master_process off;
pid {work}/nginx.pid;
error_log {work}/error.log;
events {{ worker_connections 64; }}
http {{
  access_log off;
  client_body_temp_path {temp};
  proxy_temp_path {temp};
  fastcgi_temp_path {temp};
  uwsgi_temp_path {temp};
  scgi_temp_path {temp};
  server {{ listen {address}:{port}{listen_tls}; root {root}; }}
}}
""")
    hosts = os.path.join(work, "hosts")
    with open(hosts, "w") as f:
        f.write(f"127.0.0.1 localhost\n{address} {host}\n")
    env = dict(os.environ)
    prefix = None
    if platform in PE_KIND:
        shared, variable = shared_wine_prefix(platform)
        prefix = light_wine_prefix(work, shared)
        env[variable] = prefix
    plan = {"work": work, "hosts": hosts, "address": address, "port": port,
            "command": program_command(top_dir, "watchlist-host", platform, wine_run) +
            [f'Watchlist_CheckName("{listed}")', f'Watchlist_CheckName("{UNLISTED}")'],
            "cwd": top_dir, "wineprefix": prefix}
    plan_file = os.path.join(work, "lookup.json")
    with open(plan_file, "w") as f:
        json.dump(plan, f)
    namespace = ["unshare", "--net", "--mount"]
    if os.geteuid() != 0:
        namespace.insert(1, "--map-root-user")
    probe = run(namespace + ["true"])
    if probe.returncode != 0:
        print(f"skip: the lookup: no network namespace here ({probe.stderr.strip()})")
        return False
    result = run(namespace + [sys.executable, os.path.abspath(__file__), "--inside", plan_file],
                 env=env, timeout=300)
    output = result.stdout.replace("\r", "")
    print("\n".join("   | " + line for line in output.splitlines()))
    if result.stderr.strip():
        print("\n".join("   ! " + line for line in result.stderr.strip().splitlines()))
    lines = [line for line in output.splitlines() if line]
    checks.expect("[WATCHLIST] Global watchlist module loaded." in lines and
                  "[WATCHLIST] Watchlist has been updated." in lines,
                  f"the unpacked host loads the module beside it, which downloads {location}",
                  "no loaded and updated lines")
    checks.expect(lines[-2:] == ["true", "false"],
                  f'Watchlist_CheckName answers true for "{listed}" and false for "{UNLISTED}"',
                  f"the last lines are {lines[-2:]}")
    return True


def inside_namespace(plan_file):
    """In the check's own network namespace: loopback up, the hosts file in place, nginx
    serving the list, and the host's session; prints the host's output."""
    plan = json.load(open(plan_file))
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    subprocess.run(["mount", "--bind", plan["hosts"], "/etc/hosts"], check=True)
    work = plan["work"]
    nginx = subprocess.Popen(["/usr/sbin/nginx", "-p", work, "-e", work + "/error.log",
                              "-c", work + "/nginx.conf"])
    try:
        deadline = time.monotonic() + 20
        while True:
            try:
                socket.create_connection((plan["address"], plan["port"]), timeout=1).close()
                break
            except OSError:
                if nginx.poll() is not None or time.monotonic() > deadline:
                    sys.stderr.write("nginx did not start: " +
                                     open(work + "/error.log").read())
                    return 1
                time.sleep(0.1)
        session = subprocess.run(plan["command"], cwd=plan["cwd"], capture_output=True,
                                 text=True, errors="replace", timeout=240)
        sys.stdout.write(session.stdout)
        sys.stderr.write(session.stderr)
        return session.returncode
    finally:
        nginx.terminate()
        nginx.wait()
        # Only the server of the check's own prefix: the shared ones serve other tests.
        if plan["wineprefix"]:
            subprocess.run(["wineserver", "-k"], capture_output=True,
                           env=dict(os.environ, WINEPREFIX=plan["wineprefix"]))


def make_archive(cpack, cpack_config, work):
    result = run([cpack, "--config", cpack_config, "-B", os.path.join(work, "package")])
    if result.returncode != 0:
        sys.stderr.write(result.stdout + result.stderr)
        sys.exit(1)
    return os.path.join(work, "package")


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "--inside":
        return inside_namespace(sys.argv[2])
    parser = argparse.ArgumentParser()
    parser.add_argument("--platform", required=True,
                        choices=["win32", "win64", "linux-x86", "linux-x86_64"])
    parser.add_argument("--version", required=True)
    parser.add_argument("--location", required=True)
    parser.add_argument("--epoch", type=int)
    parser.add_argument("--make-with")
    parser.add_argument("--cpack", default="cpack")
    parser.add_argument("--wine-run")
    parser.add_argument("--objdump", help="default: the mingw-w64 one of the platform")
    parser.add_argument("--windres", help="default: the mingw-w64 one of the platform")
    parser.add_argument("--tls-ca", help="for an https:// location: the certificates the "
                        "release pins, one of which issues the test server's certificate")
    parser.add_argument("--tls-ca-key", help="the key of that certificate")
    parser.add_argument("--background-refresh", action="store_true",
                        help="the archive of a build with WATCHLIST_BACKGROUND_REFRESH")
    parser.add_argument("archive", nargs="?")
    args = parser.parse_args()
    tls_ca = None
    if (args.tls_ca is None) != (args.tls_ca_key is None):
        parser.error("--tls-ca and --tls-ca-key go together")
    if args.tls_ca is not None:
        if not args.location.startswith("https://"):
            parser.error("--tls-ca is for an https:// location")
        root, reason = lookup_pki.issuing_root(args.tls_ca, args.tls_ca_key)
        if root is None:
            parser.error(reason)
        tls_ca = (args.tls_ca, args.tls_ca_key)
    here = os.path.dirname(os.path.abspath(__file__))
    wine_run = args.wine_run or os.path.join(here, "..", "..", "cmake", "wine-run.sh")
    check_dll = os.path.join(here, "..", "windows", "check_dll.sh")
    flavour = "-background" if args.background_refresh else ""
    top = f"Corvay_Watchlist-{args.version}{flavour}-{args.platform}"
    file_name = top + (".zip" if args.platform in PE_KIND else ".tar.gz")

    checks = Checks()
    with tempfile.TemporaryDirectory(prefix="watchlist-archive-") as work:
        archive = args.archive
        if args.make_with:
            archive = make_archive(args.cpack, args.make_with, work)
        if archive is None:
            parser.error("give an archive or --make-with")
        if os.path.isdir(archive):
            archive = os.path.join(archive, file_name)
        if not checks.expect(os.path.basename(archive) == file_name and os.path.isfile(archive),
                             f"the archive is named {file_name}", f"got {archive}"):
            return 1
        print(f"checking {archive} ({os.path.getsize(archive)} bytes)")
        check_members(checks, archive, top, args.platform, args.epoch)
        unpacked = os.path.join(work, "unpacked")
        unpack(archive, unpacked)
        top_dir = os.path.join(unpacked, top)
        check_texts(checks, top_dir, args.platform, args.background_refresh)
        env = dict(os.environ)
        if args.platform in PE_KIND:
            triplet = PE_KIND[args.platform][3]
            check_windows_files(checks, top_dir, args.platform, args.version, args.location,
                                args.objdump or f"{triplet}-objdump",
                                args.windres or f"{triplet}-windres", check_dll)
        else:
            check_elf_files(checks, top_dir, args.platform, args.location)
        check_version_lines(checks, top_dir, args.platform, args.version, args.location,
                            wine_run, env, tls_ca is not None)
        tried = check_lookup(checks, top_dir, args.platform, args.location, wine_run, work,
                             tls_ca)
    print(f"{checks.failed} checks failed" if checks.failed else "all checks held")
    if checks.failed:
        return 1
    return 0 if tried else SKIPPED


if __name__ == "__main__":
    sys.exit(main())
