#!/usr/bin/env python3
"""The publishing guide's server snippets, each the very file under docs/, run in its real
server (Debian's nginx, Apache, lighttpd and Caddy, on loopback), with watchlist-check's
report on the list; and what the guide tells of those servers, tried in them: the
redirects, the long headers, Apache's directory rule, file permissions, overwriting the
list, a Content-Length of 0, the guide's examples and its monitoring lines.

Usage: guide_servers_check.py --check PATH --fetch PATH CASE
"""
import argparse
import http.client
import json
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
import apache_process  # noqa: E402
import caddy_process  # noqa: E402
import lighttpd_process  # noqa: E402
import nginx_process  # noqa: E402
import scripted_http_server  # noqa: E402

SOURCE_DIR = os.path.abspath(os.path.join(HERE, "..", ".."))
DOCS = os.path.join(SOURCE_DIR, "docs")
LIST_PATH = "/Watchlist/names.txt"
NAMES = b"Name1\nName2\nName3\n"
FILES = {"Watchlist/names.txt": NAMES, "index.html": b"site\n"}
# A site-wide policy longer than the 1024 bytes of header the client reads.
CSP = "default-src 'self'; img-src " + " ".join(
    "https://img%d.example.org" % index for index in range(45))


class Checker:
    def __init__(self, name):
        self.name = name
        self.good = True

    def expect(self, what, got, wanted):
        if got != wanted:
            print("%s: %s:\n  got    %r\n  wanted %r" % (self.name, what, got, wanted))
            self.good = False


def run_check(arguments, flags):
    completed = subprocess.run([arguments.check] + flags, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, timeout=240)
    return completed.returncode, completed.stdout.decode("latin-1")


def report_of(arguments, url):
    """watchlist-check --json on url: (exit status, the report as a dict, or None)."""
    code, out = run_check(arguments, ["--json", url])
    try:
        return code, json.loads(out)
    except ValueError:
        return code, None


def findings_of(report):
    return {f["kind"]: (f["count"], f["lines"]) for f in report["findings"]}


def expect_report(checker, what, arguments, url, record, names, findings, status):
    """The exit status, the record's result, source, code and detail, the names, the
    findings as kind: (count, lines)."""
    code, report = report_of(arguments, url)
    checker.expect(what + ": exit status", code, status)
    if report is None:
        checker.expect(what + ": a JSON report", None, "a report")
        return None
    got = report["record"] or {}
    checker.expect(what + ": record", (got.get("result"), got.get("source"), got.get("code"),
                                       got.get("detail")), record)
    if names is not None:
        checker.expect(what + ": names", report["names"], names)
    checker.expect(what + ": findings", findings_of(report), findings)
    return report


def read_doc(name):
    with open(os.path.join(DOCS, name), encoding="utf-8") as handle:
        return handle.read()


def read_guide():
    return read_doc("publishing.md")


def without_lines(text, lines):
    """text less every line that reads as one of lines, less its indent."""
    return "".join(line for line in text.splitlines(True) if line.strip() not in lines)


def get(address, port, path, host):
    """A plain request as a browser sends it: (status, Location, Content-Security-Policy)."""
    connection = http.client.HTTPConnection(address, port, timeout=30)
    try:
        connection.request("GET", path, headers={"Host": host})
        response = connection.getresponse()
        response.read()
        return (response.status, response.getheader("Location"),
                response.getheader("Content-Security-Policy"))
    finally:
        connection.close()


# How each server runs a snippet: the configuration around it, with the site's own
# header directive, and the host name the list's URL carries. Caddy tells sites by name,
# so its sites are the guide's, for localhost; the others answer any name on their port.
def start_nginx(snippet, header):
    return nginx_process.start("%s\ninclude %s;" % (header, snippet), FILES), "127.0.0.1"


def start_apache(snippet, header):
    return apache_process.start("%s\nInclude %s" % (header, snippet), FILES), "127.0.0.1"


def start_lighttpd(snippet, header):
    return lighttpd_process.start('%s\ninclude "%s"' % (header, snippet), FILES), "127.0.0.1"


def indented_block_after(guide, heading):
    """The indented block that follows the line heading in the guide, less its indent."""
    lines = guide.split(heading + "\n", 1)[1].split("\n")
    block = []
    for line in lines[1:]:
        if line and not line.startswith("    "):
            break
        block.append(line[4:])
    return "\n".join(block).strip("\n") + "\n"


def caddy_sites(snippet, header):
    """The guide's Caddyfile, for localhost, with the site's header and a given snippet."""
    text = indented_block_after(read_guide(), "The Caddyfile then reads:")
    text = text.replace("import /etc/caddy/watchlist.caddyfile",
                        "%s\n    import %s" % (header, snippet))
    return text.replace("/var/www/lists.example.org", "ROOT").replace("lists.example.org",
                                                                       "localhost")


def start_caddy(snippet, header):
    return caddy_process.start(caddy_sites(snippet, header), FILES), "localhost"


SERVERS = {"nginx": start_nginx, "apache": start_apache, "lighttpd": start_lighttpd,
           "caddy": start_caddy}

# Each row: the server, its snippet under docs/, the site's header directive (%s is the
# policy), the snippet's lines that keep it off the list, where the rest of the site is
# sent (PORT is the server's), and whether that redirect still carries the policy.
SNIPPETS = [
    ("nginx", "nginx-watchlist.conf", 'add_header Content-Security-Policy "%s" always;',
     ["add_header X-Content-Type-Options nosniff;"], "https://127.0.0.1/index.html", True),
    ("apache", "apache-watchlist.conf", 'Header always set Content-Security-Policy "%s"',
     ["Header always unset Content-Security-Policy"], "https://127.0.0.1:PORT/index.html",
     True),
    # "Header set" adds to successful responses alone: not to the redirect.
    ("apache", "apache-watchlist.conf", 'Header set Content-Security-Policy "%s"',
     ["Header unset Content-Security-Policy"], "https://127.0.0.1:PORT/index.html", False),
    ("lighttpd", "lighttpd-watchlist.conf",
     'setenv.set-response-header = ("Content-Security-Policy" => "%s")',
     ["setenv.set-response-header = ()"], "https://127.0.0.1:PORT/index.html", True),
    ("lighttpd", "lighttpd-watchlist.conf",
     'setenv.add-response-header = ("Content-Security-Policy" => "%s")',
     ["setenv.add-response-header = ()"], "https://127.0.0.1:PORT/index.html", True),
    ("caddy", "caddy-watchlist.caddyfile", 'header Content-Security-Policy "%s"',
     ["header -Content-Security-Policy"], "https://localhost/index.html", True),
]


def check_snippet(arguments, checker, row):
    """The snippet as it is: the list clean, the rest of the site sent to HTTPS with the
    site's policy; without its recipe for long headers, the policy spoils the list."""
    server_name, snippet_name, header, recipe, location, on_redirect = row
    snippet = os.path.join(DOCS, snippet_name)
    text = read_doc(snippet_name)
    for line in recipe:
        checker.expect("%s holds %r" % (snippet_name, line),
                       line in [piece.strip() for piece in text.split("\n")], True)
    server, host = SERVERS[server_name](snippet, header % CSP)
    try:
        url = "http://%s:%d%s" % (host, server.port, LIST_PATH)
        expect_report(checker, "the list", arguments, url, (len(NAMES), "Fetcher", "Success", 0),
                      3, {}, 0)
        code, out = run_check(arguments, [url])
        checker.expect("human summary", "%s: 3 names, %d bytes read, 3 distinct" % (url, len(NAMES))
                       in out.split("\n"), True)
        status, got_location, policy = get("127.0.0.1", server.port, "/index.html",
                                           "%s:%d" % (host, server.port))
        checker.expect("the rest of the site", (status, got_location),
                       (301, location.replace("PORT", str(server.port))))
        checker.expect("the site's policy on the redirect", policy, CSP if on_redirect else None)
    finally:
        server.stop()
    directory = tempfile.mkdtemp(prefix="watchlist-guide-")
    try:
        bare = os.path.join(directory, snippet_name)
        with open(bare, "w", encoding="utf-8") as handle:
            handle.write(without_lines(text, recipe))
        server, host = SERVERS[server_name](bare, header % CSP)
        try:
            url = "http://%s:%d%s" % (host, server.port, LIST_PATH)
            code, report = report_of(arguments, url)
            checker.expect("without the recipe: exit status", code, 1)
            if report is not None:
                checker.expect("without the recipe: long header",
                               "long-header" in findings_of(report), True)
                checker.expect("without the recipe: header lines as names",
                               report["names"] > 3, True)
        finally:
            server.stop()
    finally:
        shutil.rmtree(directory)


def snippet_case(server_name):
    def case(arguments):
        good = True
        for row in SNIPPETS:
            if row[0] == server_name:
                checker = Checker("%s snippet, site header %s" % (server_name, row[2][:30]))
                check_snippet(arguments, checker, row)
                good &= checker.good
        return good
    return case


def case_shown_whole(arguments):
    """The guide shows each snippet file whole, as the server reads it."""
    checker = Checker("snippets shown whole")
    guide = read_guide()
    for language, name in (("nginx", "nginx-watchlist.conf"), ("apache", "apache-watchlist.conf"),
                           ("lighttpd", "lighttpd-watchlist.conf"),
                           ("caddyfile", "caddy-watchlist.caddyfile")):
        checker.expect(name + " shown whole", "```%s\n%s```" % (language, read_doc(name)) in guide,
                       True)
    return checker.good


def guide_block(guide, language, first):
    """The guide's fenced block in language whose first line starts with first."""
    for block in re.findall(r"^```%s\n(.*?)^```" % language, guide, re.M | re.S):
        if block.startswith(first):
            return block
    return None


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


def case_unreadable(arguments):
    """A server that runs as nobody answers 403 for a list that only its owner can read."""
    checker = Checker("unreadable list")
    if os.geteuid() != 0:
        # Started by anyone else, the servers run as the list's owner.
        print("unreadable list: not testable here: the servers drop to nobody only from root")
        return True
    for name, start in (("apache", lambda: apache_process.start("", FILES)),
                        ("lighttpd", lambda: lighttpd_process.start("", FILES))):
        server = start()
        try:
            url = "http://127.0.0.1:%d%s" % (server.port, LIST_PATH)
            path = os.path.join(server.root, LIST_PATH[1:])
            for mode, record, names, status in (
                    (0o600, (-1, "Fetcher", "StatusCodeRejected", 403), 0, 2),
                    (0o644, (len(NAMES), "Fetcher", "Success", 0), 3, 0)):
                os.chmod(path, mode)
                expect_report(checker, "%s, mode %o" % (name, mode), arguments, url, record,
                              names, {}, status)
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
            report = expect_report(checker, "$host", arguments, url, (-1, "System", "Success", 0),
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


def fetch_body(arguments, url):
    completed = subprocess.run([arguments.fetch, url], stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, timeout=240)
    return completed.stdout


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


def case_content_length(arguments):
    """A Content-Length of 0 with a body gives an empty list; any other short one still
    gives the whole body."""
    checker = Checker("Content-Length")
    body = NAMES.decode()
    for length, record, names, findings in (
            (0, (0, "Fetcher", "Success", 0), 0, {"no-names": (1, [])}),
            (1, (len(NAMES), "Fetcher", "Success", 0), 3, {"content-length": (1, [])})):
        response = "HTTP/1.0 200 OK\r\nContent-Length: %d\r\n\r\n%s" % (length, body)
        server = scripted_http_server.start("127.0.0.1", 0, [[["receive"], ["send", response],
                                                                ["close"]]])
        try:
            url = "http://127.0.0.1:%d%s" % (server.port, LIST_PATH)
            expect_report(checker, "Content-Length %d" % length, arguments, url, record, names,
                          findings, 1)
        finally:
            server.stop()
    return checker.good


# The servers of the guide's examples over a server, in the guide's order.
EXAMPLE_SERVERS = ["return 301 https://$http_host$request_uri;",
                   "include %s;" % os.path.join(DOCS, "nginx-watchlist.conf")]
# Header lines whose values change from run to run: compared by name.
CHANGING = ("< Date: ", "< Last-Modified: ", "< ETag: ")


def console_examples(guide, prefix):
    """The console blocks whose first line starts with prefix: (command, the lines shown
    after it, the exit status an "$ echo $?" shows or None)."""
    examples = []
    for block in re.findall(r"^```console\n(.*?)^```", guide, re.M | re.S):
        lines = block.rstrip("\n").split("\n")
        if not lines[0].startswith(prefix):
            continue
        status = None
        if len(lines) >= 3 and lines[-2] == "$ echo $?":
            status, lines = int(lines[-1]), lines[:-2]
        examples.append((lines[0][2:], lines[1:], status))
    return examples


def same_line(shown, got):
    for name in CHANGING:
        if shown.startswith(name):
            return got.startswith(name)
    return shown == got


def output_matches(shown, got):
    """True when got reads as shown, where a line "..." stands for any lines."""
    if not shown:
        return not got
    if shown[0] == "...":
        return any(output_matches(shown[1:], got[skip:]) for skip in range(len(got) + 1))
    return bool(got) and same_line(shown[0], got[0]) and output_matches(shown[1:], got[1:])


def case_examples(arguments):
    """The guide's examples of watchlist-check on a server, run on that server (on a port
    of its own in place of the one shown): the output as shown and the exit status."""
    checker = Checker("examples over a server")
    examples = console_examples(read_guide(), "$ watchlist-check http://")
    checker.expect("examples", len(examples), len(EXAMPLE_SERVERS))
    with open(os.path.join(SOURCE_DIR, "examples", "Watchlist", "names.txt"), "rb") as handle:
        names = handle.read()
    for (command, shown, status), directives in zip(examples, EXAMPLE_SERVERS):
        url = command.split(" ")[-1]
        shown_port = re.match(r"http://[^/:]+:(\d+)/", url).group(1)
        server = nginx_process.start(directives, {"Watchlist/names.txt": names})
        try:
            flags = command.replace(":" + shown_port + "/", ":%d/" % server.port).split(" ")[1:]
            code, out = run_check(arguments, flags)
        finally:
            server.stop()
        got = out.replace(":%d" % server.port, ":" + shown_port).rstrip("\n").split("\n")
        if not output_matches(shown, got):
            checker.expect(command + " output", got, shown)
        checker.expect(command + " exit status shown", status, code)
    return checker.good


def guide_line(guide, start):
    """The one line of the guide that begins with start, less its indent."""
    lines = [line.strip() for line in guide.split("\n") if line.strip().startswith(start)]
    return lines[0] if len(lines) == 1 else None


def case_monitoring(arguments):
    """The guide's cron line prints the report only when the check is not clean; the
    monitoring command's exit status is the state and its first line the JSON report."""
    checker = Checker("monitoring")
    guide = read_guide()
    cron = guide_line(guide, "17 * * * * ")
    nagios = guide_line(guide, "command_line ")
    checker.expect("the cron line", cron is not None, True)
    checker.expect("the command definition", nagios is not None, True)
    if cron is None or nagios is None:
        return False
    server = nginx_process.start("", {"Watchlist/names.txt": NAMES})
    try:
        host = "127.0.0.1:%d" % server.port
        cron = cron.split(None, 5)[5].replace(
            "/usr/local/bin/watchlist-check http://lists.example.org/",
            "%s http://%s/" % (arguments.check, host))
        nagios = nagios.split(None, 1)[1].replace(
            "/usr/local/bin/watchlist-check", arguments.check).replace("$ARG1$", host)
        checker.expect("the lines run the tool on the list",
                       (arguments.check + " http://" + host + LIST_PATH in cron,
                        arguments.check + " --json http://" + host + LIST_PATH in nagios),
                       (True, True))
        path = os.path.join(server.root, LIST_PATH[1:])
        for name, text, state, mailed in (("clean", NAMES, 0, None),
                                          ("CR LF", NAMES.replace(b"\n", b"\r\n"), 1,
                                           "warning: carriage-return: 3 names end in a "
                                           "carriage return (lines 1, 2, 3)"),
                                          ("missing", None, 2, ": not read (")):
            if text is None:
                os.remove(path)
            else:
                with open(path, "wb") as handle:
                    handle.write(text)
            completed = subprocess.run(["/bin/sh", "-c", cron], stdout=subprocess.PIPE,
                                       timeout=240)
            out = completed.stdout.decode("latin-1")
            checker.expect(name + ": cron prints", out != "", mailed is not None)
            if mailed is not None:
                checker.expect(name + ": cron prints the report", mailed in out, True)
            completed = subprocess.run(["/bin/sh", "-c", nagios], stdout=subprocess.PIPE,
                                       timeout=240)
            checker.expect(name + ": monitoring state", completed.returncode, state)
            first = completed.stdout.decode("latin-1").split("\n")[0]
            try:
                checker.expect(name + ": the report's list", json.loads(first)["list"],
                               "http://%s%s" % (host, LIST_PATH))
            except ValueError:
                checker.expect(name + ": a JSON first line", first, "a JSON report")
    finally:
        server.stop()
    return checker.good


CASES = {
    "nginx": snippet_case("nginx"),
    "apache": snippet_case("apache"),
    "lighttpd": snippet_case("lighttpd"),
    "caddy": snippet_case("caddy"),
    "shown-whole": case_shown_whole,
    "apache-directories": case_apache_directories,
    "unreadable": case_unreadable,
    "permanent-redirects": case_permanent_redirects,
    "redirect-on-a-test-port": case_redirect_on_a_test_port,
    "overwrite": case_overwrite,
    "content-length": case_content_length,
    "examples": case_examples,
    "monitoring": case_monitoring,
}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--check", required=True)
    parser.add_argument("--fetch", required=True)
    parser.add_argument("case", choices=sorted(CASES))
    arguments = parser.parse_args()
    return 0 if CASES[arguments.case](arguments) else 1


if __name__ == "__main__":
    sys.exit(main())
