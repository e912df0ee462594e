#!/usr/bin/env python3
"""The publishing guide's server snippets, each the very file under docs/, run in its real
server (Debian's nginx, Apache, lighttpd and Caddy, on loopback): watchlist-check finds the
list clean, the rest of the site goes to HTTPS with the site's long header, and without the
snippet's lines for long headers that header spoils the list. And the guide shows each
file whole.
"""
import os
import shutil
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from guide_check import (
    CSP, Checker, DOCS, FILES, LIST_PATH, NAMES, caddy_sites, expect_report, findings_of, get,
    main, read_doc, report_of, run_check, shown_whole_case, without_lines)  # noqa: E402
import apache_process  # noqa: E402
import caddy_process  # noqa: E402
import lighttpd_process  # noqa: E402
import nginx_process  # noqa: E402


# How each server runs a snippet: the configuration around it, with the site's own
# header directive, and the host name the list's URL carries. Caddy tells sites by name,
# so its sites are the guide's, for localhost; the others answer any name on their port.
def start_nginx(snippet, header):
    return nginx_process.start("%s\ninclude %s;" % (header, snippet), FILES), "127.0.0.1"


def start_apache(snippet, header):
    return apache_process.start("%s\nInclude %s" % (header, snippet), FILES), "127.0.0.1"


def start_lighttpd(snippet, header):
    return lighttpd_process.start('%s\ninclude "%s"' % (header, snippet), FILES), "127.0.0.1"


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



CASES = {
    "nginx": snippet_case("nginx"),
    "apache": snippet_case("apache"),
    "lighttpd": snippet_case("lighttpd"),
    "caddy": snippet_case("caddy"),
    "shown-whole": shown_whole_case("snippets shown whole", (
        ("nginx", "nginx-watchlist.conf"), ("apache", "apache-watchlist.conf"),
        ("lighttpd", "lighttpd-watchlist.conf"), ("caddyfile", "caddy-watchlist.caddyfile"))),
}


if __name__ == "__main__":
    sys.exit(main(CASES))
