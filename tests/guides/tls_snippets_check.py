#!/usr/bin/env python3
"""The publishing guide's HTTPS snippets (docs/*-watchlist-tls.*), each the very file, in
the server set-up the guide shows around it, run in its real server over TLS on loopback
with a certificate of a test PKI made here: the list comes whole over TLS 1.2 and over 1.3
to a client that trusts only the test CA, its header within the 1024 bytes the client
reads though the site sets a long header, and the body ends at the server's TLS close;
without the snippet's lines for long headers that header reaches the list. The guide's
openssl lines for a private authority make a certificate that serves so too. And the guide
shows each file whole.
"""
import os
import shutil
import socket
import ssl
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from guide_check import (
    CSP, Checker, DOCS, FILES, LIST_PATH, NAMES, indented_block_after, main, read_doc,
    read_guide, shown_whole_case, without_lines)  # noqa: E402
import apache_process  # noqa: E402
import caddy_process  # noqa: E402
import lighttpd_process  # noqa: E402
import server_process  # noqa: E402
import tls_pki  # noqa: E402

# The most header bytes the client reads, its empty line included.
HEADER_LIMIT = 1024
# The module's own request, line for line.
MODULE_REQUEST = ("GET %s HTTP/1.0\r\nHost: localhost:%d\r\nUser-Agent: HTTP Fetcher/HTTP/1.0\r\n"
                  "Connection: Close\r\n\r\n")
CERTIFICATE = "/etc/ssl/lists.example.org/fullchain.pem"
KEY = "/etc/ssl/lists.example.org/privkey.pem"


def in_place(text, snippet, pki):
    """The guide's set-up for the test: its host, certificate and snippet files here."""
    return (text.replace(CERTIFICATE, os.path.join(pki, "good.pem"))
            .replace(KEY, os.path.join(pki, "good.key"))
            .replace("lists.example.org", "localhost"))


def start_nginx(snippet, header, pki):
    block = indented_block_after(read_guide(), "and include them in the `server` block that "
                                 "listens on port 443:")
    block = in_place(block, snippet, pki).replace("/etc/nginx/snippets/watchlist-tls.conf", snippet)

    def write(directory, address, ports):
        server = (block.replace("listen 443 ssl;", "listen %s:%d ssl;\n    %s" % (address, ports[0], header))
                  .replace("/var/www/localhost", os.path.join(directory, "www")))
        temp = os.path.join(directory, "temp")
        os.makedirs(temp, exist_ok=True)
        with open(os.path.join(directory, "nginx.conf"), "w") as handle:
            handle.write("daemon off;\nmaster_process off;\nworker_processes 1;\n"
                         "pid %s/nginx.pid;\nerror_log %s/error.log;\n"
                         "events { worker_connections 64; }\nhttp {\n  access_log off;\n"
                         "  client_body_temp_path %s;\n  proxy_temp_path %s;\n"
                         "  fastcgi_temp_path %s;\n  uwsgi_temp_path %s;\n  scgi_temp_path %s;\n"
                         "%s}\n" % ((directory, directory) + (temp,) * 5 + (server,)))

    def arguments(directory):
        return ["-p", directory, "-c", os.path.join(directory, "nginx.conf")]

    server = server_process.start("nginx", "/usr/sbin/nginx", arguments, write, FILES)
    return server, server.port


def start_apache(snippet, header, pki):
    block = indented_block_after(read_guide(), "and include them in the virtual host for port 443:")
    body = [line.strip() for line in in_place(block, snippet, pki).split("\n")[1:-2]
            if not line.strip().startswith("DocumentRoot")]
    site = "\n".join(body).replace("/etc/apache2/watchlist-tls.conf", snippet) + "\n" + header
    modules = "\n".join("LoadModule %s_module /usr/lib/apache2/modules/mod_%s.so" % (name, name)
                        for name in ("ssl", "socache_shmcb"))
    server = apache_process.start(site, FILES, server_directives=modules + "\nSSLSessionCache none")
    return server, server.port


def start_lighttpd(snippet, header, pki):
    with open(snippet, encoding="utf-8") as handle:
        text = in_place(handle.read(), snippet, pki)

    def write(directory, address, ports):
        lines = text.replace('$SERVER["socket"] == ":443"',
                             '$SERVER["socket"] == "%s:%d"' % (address, ports[0]))
        with open(os.path.join(directory, "lighttpd.conf"), "w") as handle:
            handle.write(lighttpd_process._configuration(directory, address, ports[0],
                                                         header + "\n" + lines))

    def arguments(directory):
        return ["-D", "-m", lighttpd_process.MODULE_DIRECTORY, "-f",
                os.path.join(directory, "lighttpd.conf")]

    server = server_process.start("lighttpd", lighttpd_process.LIGHTTPD, arguments, write, FILES,
                                  readable_by_all=True)
    return server, server.port


def start_caddy(snippet, header, pki):
    block = indented_block_after(read_guide(), "For a certificate of your own authority (a pinned "
                                 "module), name its files in the site:")
    sites = (in_place(block, snippet, pki).replace("/etc/caddy/watchlist-tls.caddyfile", snippet)
             .replace("root * /var/www/localhost", "root * ROOT\n    " + header))
    server = caddy_process.start(sites, FILES)
    return server, server.ports[1]


# Each row: the server, its snippet under docs/, how it runs, the site's header directive
# (%s is the policy) and the snippet's lines that keep it off the list.
SNIPPETS = [
    ("nginx", "nginx-watchlist-tls.conf", start_nginx,
     'add_header Content-Security-Policy "%s" always;',
     ["add_header X-Content-Type-Options nosniff;"]),
    ("apache", "apache-watchlist-tls.conf", start_apache,
     'Header always set Content-Security-Policy "%s"',
     ["Header always unset Content-Security-Policy"]),
    ("apache", "apache-watchlist-tls.conf", start_apache,
     'Header set Content-Security-Policy "%s"', ["Header unset Content-Security-Policy"]),
    ("lighttpd", "lighttpd-watchlist-tls.conf", start_lighttpd,
     'setenv.set-response-header = ("Content-Security-Policy" => "%s")',
     ["setenv.set-response-header = ()"]),
    ("lighttpd", "lighttpd-watchlist-tls.conf", start_lighttpd,
     'setenv.add-response-header = ("Content-Security-Policy" => "%s")',
     ["setenv.add-response-header = ()"]),
    ("caddy", "caddy-watchlist-tls.caddyfile", start_caddy, 'header Content-Security-Policy "%s"',
     ["header -Content-Security-Policy"]),
]

# The TLS versions a client offers, as curl is told: both, 1.2 alone, 1.3 alone.
VERSIONS = [("1.2 or 1.3", ["--tlsv1.2"]), ("1.2 alone", ["--tlsv1.2", "--tls-max", "1.2"]),
            ("1.3 alone", ["--tlsv1.3"])]


def curl(pki, port, path, flags):
    """curl over TLS trusting the test CA alone, asking in HTTP/1.0 with no ALPN as the
    module does (Apache and Caddy refuse ALPN's "http/1.0", and HTTP/2's header is another
    size): (exit status, status line and headers as text, header bytes, body)."""
    directory = tempfile.mkdtemp(prefix="watchlist-curl-")
    try:
        headers, body = os.path.join(directory, "headers"), os.path.join(directory, "body")
        done = subprocess.run(["curl", "-sS", "--http1.0", "--no-alpn", "--cacert", os.path.join(pki, "ca.pem"),
                               "--resolve", "localhost:%d:127.0.0.1" % port, "-D", headers,
                               "-o", body, "-w", "%{size_header}"] + flags +
                              ["https://localhost:%d%s" % (port, path)],
                              capture_output=True, text=True, timeout=60)
        read = lambda name: open(name, "rb").read() if os.path.exists(name) else b""
        return (done.returncode, read(headers).decode("latin-1"), int(done.stdout or 0),
                read(body))
    finally:
        shutil.rmtree(directory)


def module_request(pki, port):
    """The module's request over TLS, read to the end: (the response, whether the server's
    TLS close came before the connection ended)."""
    context = ssl.create_default_context(cafile=os.path.join(pki, "ca.pem"))
    response = b""
    with socket.create_connection(("127.0.0.1", port), timeout=30) as raw:
        with context.wrap_socket(raw, server_hostname="localhost",
                                 suppress_ragged_eofs=False) as connection:
            connection.sendall((MODULE_REQUEST % (LIST_PATH, port)).encode())
            try:
                while True:
                    chunk = connection.recv(65536)
                    if not chunk:
                        return response, True
                    response += chunk
            except ssl.SSLEOFError:
                return response, False


def check_served(checker, pki, port):
    for version, flags in VERSIONS:
        status, headers, header_bytes, body = curl(pki, port, LIST_PATH, flags)
        checker.expect("the list over TLS %s" % version, (status, body), (0, NAMES))
        checker.expect("its header within %d bytes (%s)" % (HEADER_LIMIT, version),
                       0 < header_bytes <= HEADER_LIMIT, True)
    _, headers, _, _ = curl(pki, port, "/index.html", [])
    checker.expect("the site's policy on the rest of the site",
                   "content-security-policy:" in headers.lower(), True)
    response, closed = module_request(pki, port)
    checker.expect("the module's request gives the list", response.endswith(b"\r\n\r\n" + NAMES),
                   True)
    checker.expect("the body ends at the server's TLS close", closed, True)


def check_snippet(checker, row, pki):
    server_name, snippet_name, start, header, recipe = row
    text = read_doc(snippet_name)
    for line in recipe:
        checker.expect("%s holds %r" % (snippet_name, line),
                       line in [piece.strip() for piece in text.split("\n")], True)
    server, port = start(os.path.join(DOCS, snippet_name), header % CSP, pki)
    try:
        check_served(checker, pki, port)
    finally:
        server.stop()
    directory = tempfile.mkdtemp(prefix="watchlist-guide-")
    try:
        bare = os.path.join(directory, snippet_name)
        with open(bare, "w", encoding="utf-8") as handle:
            handle.write(without_lines(text, recipe))
        server, port = start(bare, header % CSP, pki)
        try:
            status, _, header_bytes, body = curl(pki, port, LIST_PATH, [])
            checker.expect("without the recipe: the list's header past %d bytes" % HEADER_LIMIT,
                           (status, body, header_bytes > HEADER_LIMIT), (0, NAMES, True))
        finally:
            server.stop()
    finally:
        shutil.rmtree(directory)


def snippet_case(server_name):
    def case(arguments):
        good = True
        pki = tempfile.mkdtemp(prefix="watchlist-pki-")
        try:
            tls_pki.make(pki)
            for row in SNIPPETS:
                if row[0] == server_name:
                    checker = Checker("%s TLS snippet, site header %s" % (server_name, row[3][:30]))
                    check_snippet(checker, row, pki)
                    good &= checker.good
        finally:
            shutil.rmtree(pki)
        return good
    return case


def case_private_authority(arguments):
    """The guide's openssl lines, for localhost, give an authority and a server certificate
    that nginx with its snippet serves the list with, to a client that trusts that
    authority alone."""
    checker = Checker("private authority")
    commands = indented_block_after(read_guide(), "and a certificate for the server (for 397 "
                                    "days), with the `openssl` command:")
    pki = tempfile.mkdtemp(prefix="watchlist-pki-")
    try:
        done = subprocess.run(["bash", "-euc", commands.replace("lists.example.org", "localhost")],
                              cwd=pki, capture_output=True, text=True, timeout=120)
        checker.expect("the openssl lines", (done.returncode, done.stderr.count("rror")), (0, 0))
        shutil.copy(os.path.join(pki, "fullchain.pem"), os.path.join(pki, "good.pem"))
        shutil.copy(os.path.join(pki, "privkey.pem"), os.path.join(pki, "good.key"))
        server, port = start_nginx(os.path.join(DOCS, "nginx-watchlist-tls.conf"),
                                   SNIPPETS[0][3] % CSP, pki)
        try:
            check_served(checker, pki, port)
        finally:
            server.stop()
    finally:
        shutil.rmtree(pki)
    return checker.good



CASES = {
    "nginx-tls": snippet_case("nginx"),
    "apache-tls": snippet_case("apache"),
    "lighttpd-tls": snippet_case("lighttpd"),
    "caddy-tls": snippet_case("caddy"),
    "private-authority": case_private_authority,
    "tls-shown-whole": shown_whole_case("TLS snippets shown whole", (
        ("nginx", "nginx-watchlist-tls.conf"), ("apache", "apache-watchlist-tls.conf"),
        ("lighttpd", "lighttpd-watchlist-tls.conf"),
        ("caddyfile", "caddy-watchlist-tls.caddyfile"))),
}


if __name__ == "__main__":
    sys.exit(main(CASES))
