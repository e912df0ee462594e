#!/usr/bin/env python3
"""What the publishing guide tells of web servers, tried in the real ones on loopback with
watchlist-check: Apache's directory rule, a list or a folder the server cannot read (nginx,
Apache, lighttpd), redirects with 308, nginx's $host on a test port, overwriting the list
in place or renaming over it, and an empty list: a Content-Length of 0 (from the scripted
server) and an empty file (from nginx).
"""
import os
import socket
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from guide_check import (
    Checker, DOCS, FILES, LIST_PATH, NAMES, caddy_sites, expect_report, fetch_body, guide_block,
    main, read_guide, report_of, run_check)  # noqa: E402
import apache_process  # noqa: E402
import caddy_process  # noqa: E402
import lighttpd_process  # noqa: E402
import nginx_process  # noqa: E402
import scripted_http_server  # noqa: E402


def case_apache_directories(arguments):
    """Debian's Apache refuses a document root outside /var/www and /usr/share with 403,
    until the guide's <Directory> block grants it."""
    checker = Checker("Apache's directories")
    grant = guide_block(read_guide(), "apache", "<Directory ")
    checker.expect("the guide's grant", grant is not None, True)
    if grant is None:
        return False
    shown_root = grant.split("\n")[0][len("<Directory "):-1]
    for directives, record, names, status in (
            ("", (-1, "Fetcher", "StatusCodeRejected", 403), 0, 2),
            (grant.replace(shown_root, "ROOT"), (len(NAMES), "Fetcher", "Success", 0), 3, 0)):
        server = apache_process.start("", FILES, server_directives=directives, grant_root=False)
        try:
            url = "http://127.0.0.1:%d%s" % (server.port, LIST_PATH)
            expect_report(checker, "granted" if directives else "Debian's rules alone",
                          arguments, url, record, names, {}, status)
        finally:
            server.stop()
    return checker.good


# Each row: what is made unreadable to the server's user (the list, or its folder), the
# mode it gets, and whether the list can be read then.
UNREADABLE_MODES = [("list", 0o600, False), ("list", 0o000, False), ("folder", 0o700, False),
                    ("folder", 0o711, True), ("list", 0o644, True)]


def case_unreadable(arguments):
    """A server that runs as nobody, as a system's servers do, answers 403 for a list that
    its user cannot read, or in a folder that its user cannot enter."""
    checker = Checker("unreadable list")
    if os.geteuid() != 0:
        # Started by anyone else, the servers run as the list's owner.
        print("unreadable list: not testable here: the servers drop to nobody only from root")
        return True
    for name, start in (("nginx", lambda: nginx_process.start("", FILES,
                                                              worker_user="nobody nogroup")),
                        ("apache", lambda: apache_process.start("", FILES)),
                        ("lighttpd", lambda: lighttpd_process.start("", FILES))):
        server = start()
        try:
            url = "http://127.0.0.1:%d%s" % (server.port, LIST_PATH)
            path = os.path.join(server.root, LIST_PATH[1:])
            for what, mode, readable in UNREADABLE_MODES:
                os.chmod(path, 0o644)
                os.chmod(os.path.dirname(path), 0o755)
                os.chmod(path if what == "list" else os.path.dirname(path), mode)
                if readable:
                    record, names, status = (len(NAMES), "Fetcher", "Success", 0), 3, 0
                else:
                    record, names, status = (-1, "Fetcher", "StatusCodeRejected", 403), 0, 2
                expect_report(checker, "%s, %s mode %03o" % (name, what, mode), arguments, url,
                              record, names, {}, status)
        finally:
            server.stop()
    return checker.good


LIGHTTPD_USUAL_REDIRECT = """$HTTP["scheme"] == "http" {
    url.redirect = ("" => "https://${url.authority}${url.path}${qsa}")
    url.redirect-code = 308
}"""
CADDY_HTTPS_ONLY = "localhost {\n    root * ROOT\n    file_server\n}\n"


def case_permanent_redirects(arguments):
    """308 is no redirect to the client: the download fails at once with the status.
    Caddy's own redirect to HTTPS is one, lighttpd's usual recipe another, and Caddy
    answers it, too, for a name it does not serve over plain HTTP, such as its address."""
    checker = Checker("308 redirects")
    snippet = os.path.join(DOCS, "caddy-watchlist.caddyfile")
    for name, start, host in (
            ("Caddy, a site named by its host alone",
             lambda: caddy_process.start(CADDY_HTTPS_ONLY, FILES), "localhost"),
            ("Caddy with the guide's lines, asked by address",
             lambda: caddy_process.start(caddy_sites(snippet, ""), FILES), "127.0.0.1"),
            ("lighttpd's usual recipe",
             lambda: lighttpd_process.start(LIGHTTPD_USUAL_REDIRECT, FILES), "127.0.0.1")):
        server = start()
        try:
            url = "http://%s:%d%s" % (host, server.port, LIST_PATH)
            expect_report(checker, name, arguments, url, (-1, "Fetcher", "StatusCodeRejected", 308),
                          0, {"https-redirect": (1, [])}, 2)
        finally:
            server.stop()
    return checker.good


def port_80_refuses(address):
    try:
        with socket.create_connection((address, 80), timeout=5):
            return False
    except ConnectionRefusedError:
        return True
    except OSError:
        return False


def case_redirect_on_a_test_port(arguments):
    """nginx's usual "return 301 https://$host$request_uri;" drops the port: on a test
    port the client follows one redirect to port 80 and finds nothing there. $http_host
    keeps the port, and the client comes back to the same server until it gives up, as it
    does on port 80."""
    checker = Checker("redirect on a test port")
    server = nginx_process.start("return 301 https://$host$request_uri;", FILES)
    try:
        url = "http://127.0.0.1:%d%s" % (server.port, LIST_PATH)
        if port_80_refuses("127.0.0.1"):
            report = expect_report(checker, "$host", arguments, url, (-1, "System", None, None),
                                   0, {"https-redirect": (1, [])}, 2)
            if report is not None:
                checker.expect("$host: refused", report["record"]["message"],
                               "A system call failed (connect: Connection refused)")
        else:
            print("$host: not testable here: port 80 of 127.0.0.1 is taken")
        code, out = run_check(arguments, [url])
        checker.expect("$host: one redirect, to port 80", [
            line for line in out.split("\n") if line.startswith("< Location: ")],
            ["< Location: https://127.0.0.1/Watchlist/names.txt"])
    finally:
        server.stop()
    server = nginx_process.start("return 301 https://$http_host$request_uri;", FILES)
    try:
        url = "http://127.0.0.1:%d%s" % (server.port, LIST_PATH)
        expect_report(checker, "$http_host", arguments, url,
                      (-1, "Fetcher", "TooManyRedirects", 3), 0, {"https-redirect": (4, [])}, 2)
    finally:
        server.stop()
    return checker.good


NEW_NAMES = b"".join(b"NewName%d\n" % index for index in range(20))


def case_overwrite(arguments):
    """lighttpd serving a list that is being overwritten in place sends the new list cut
    short, which looks clean to the check; a list written beside it and renamed over it is
    served whole, the old one until the rename."""
    checker = Checker("overwriting the list")
    server = lighttpd_process.start("", {"Watchlist/names.txt": NAMES})
    try:
        url = "http://127.0.0.1:%d%s" % (server.port, LIST_PATH)
        path = os.path.join(server.root, LIST_PATH[1:])
        checker.expect("before", fetch_body(arguments, url), NAMES)
        with open(path, "wb") as handle:
            handle.write(NEW_NAMES[:100])
            handle.flush()
            body = fetch_body(arguments, url)
            code, report = report_of(arguments, url)
        checker.expect("in place: the new list cut short",
                       len(body) < len(NEW_NAMES) and NEW_NAMES.startswith(body), True)
        checker.expect("in place: exit status", code, 0)
        if report is not None:
            checker.expect("in place: no finding", report["findings"], [])
    finally:
        server.stop()
    server = lighttpd_process.start("", {"Watchlist/names.txt": NAMES})
    try:
        url = "http://127.0.0.1:%d%s" % (server.port, LIST_PATH)
        path = os.path.join(server.root, LIST_PATH[1:])
        checker.expect("before", fetch_body(arguments, url), NAMES)
        with open(path + ".new", "wb") as handle:
            handle.write(NEW_NAMES[:100])
            handle.flush()
            checker.expect("during the upload beside it", fetch_body(arguments, url), NAMES)
            handle.write(NEW_NAMES[100:])
        os.rename(path + ".new", path)
        checker.expect("after the rename", fetch_body(arguments, url) in (NAMES, NEW_NAMES), True)
    finally:
        server.stop()
    return checker.good


def check_empty_list(checker, what, arguments, url):
    """What the guides say of an empty list: watchlist-fetch's record line reads result=0
    and it exits 0; watchlist-check reads 0 names, warns no-names and exits 1."""
    completed = subprocess.run([arguments.fetch, url], stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, timeout=240)
    checker.expect(what + ": watchlist-fetch", (completed.returncode, completed.stderr.decode(
        "latin-1")), (0, "result=0 source=Fetcher code=Success detail=0 message=Success\n"))
    code, out = run_check(arguments, [url])
    checker.expect(what + ": watchlist-check", (code, [line for line in out.split("\n")
                                                       if line.startswith(("http", "warning"))]),
                   (1, ["%s: 0 names, 0 bytes read, 0 distinct" % url,
                        "warning: no-names: the text holds no name: every lookup would answer "
                        "false"]))


def case_content_length(arguments):
    """A Content-Length of 0 with a body gives an empty list, as an empty file does from a
    real server (nginx); any other short one still gives the whole body."""
    checker = Checker("Content-Length")
    body = NAMES.decode()
    for length, record, names, findings in (
            (0, (0, "Fetcher", "Success", 0), 0, {"no-names": (1, [])}),
            (1, (len(NAMES), "Fetcher", "Success", 0), 3, {"content-length": (1, [])})):
        response = "HTTP/1.0 200 OK\r\nContent-Length: %d\r\n\r\n%s" % (length, body)
        server = scripted_http_server.start("127.0.0.1", 0, [[["receive"], ["send", response],
                                                                ["close"]]] * 3)
        try:
            url = "http://127.0.0.1:%d%s" % (server.port, LIST_PATH)
            expect_report(checker, "Content-Length %d" % length, arguments, url, record, names,
                          findings, 1)
            if length == 0:
                check_empty_list(checker, "Content-Length 0", arguments, url)
        finally:
            server.stop()
    server = nginx_process.start("", {"Watchlist/names.txt": b""})
    try:
        url = "http://127.0.0.1:%d%s" % (server.port, LIST_PATH)
        expect_report(checker, "an empty file", arguments, url, (0, "Fetcher", "Success", 0), 0,
                      {"no-names": (1, [])}, 1)
        check_empty_list(checker, "an empty file", arguments, url)
    finally:
        server.stop()
    return checker.good


CASES = {
    "apache-directories": case_apache_directories,
    "unreadable": case_unreadable,
    "permanent-redirects": case_permanent_redirects,
    "redirect-on-a-test-port": case_redirect_on_a_test_port,
    "overwrite": case_overwrite,
    "content-length": case_content_length,
}


if __name__ == "__main__":
    sys.exit(main(CASES))
