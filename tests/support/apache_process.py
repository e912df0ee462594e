"""A real Apache 2.4 for tests: Debian's apache2 binary in the foreground on a free loopback
port, from a configuration of its own in a temporary directory. It grants access to
directories as Debian's apache2.conf does (its <Directory> rules are taken from that file):
denied everywhere but /usr/share and /var/www, and the test's root, unless the test says
otherwise. Apache drops root for nobody, so the root is readable by all.

From Python: start(site_directives, files, server_directives="", grant_root=True) gives a
ServerProcess (server_process.py); site_directives go into its one <VirtualHost> (an
Include of a file is fine), server_directives beside it; ROOT in either stands for the
served root.
"""
import os
import re

import server_process

APACHE = "/usr/sbin/apache2"
DEBIAN_CONFIGURATION = "/etc/apache2/apache2.conf"
MODULES = ["mpm_event", "authz_core", "authz_host", "dir", "mime", "alias", "rewrite", "headers"]


def debian_directory_rules():
    """The <Directory> blocks of Debian's own configuration, as written there."""
    with open(DEBIAN_CONFIGURATION, encoding="utf-8") as handle:
        text = handle.read()
    text = "\n".join(line for line in text.split("\n") if not line.lstrip().startswith("#"))
    return "\n".join(re.findall(r"^<Directory\b.*?^</Directory>", text, re.M | re.S))


def _configuration(directory, address, port, site, server, grant_root):
    root = os.path.join(directory, "www")
    site, server = site.replace("ROOT", root), server.replace("ROOT", root)
    modules = "\n".join("LoadModule %s_module /usr/lib/apache2/modules/mod_%s.so" % (m, m)
                        for m in MODULES)
    grant = ("<Directory %s/www>\n    Require all granted\n</Directory>" % directory
             if grant_root else "")
    return f"""{modules}
ServerRoot {directory}
ServerName {address}
DefaultRuntimeDir {directory}
PidFile {directory}/apache2.pid
ErrorLog {directory}/error.log
LogLevel warn
User nobody
Group nogroup
TypesConfig /etc/mime.types
Listen {address}:{port}
{debian_directory_rules()}
{grant}
{server}
<VirtualHost {address}:{port}>
    DocumentRoot {directory}/www
{site}
</VirtualHost>
"""


def start(site_directives, files, server_directives="", grant_root=True, address="127.0.0.1"):
    def write(directory, address, ports):
        with open(os.path.join(directory, "apache2.conf"), "w") as handle:
            handle.write(_configuration(directory, address, ports[0], site_directives,
                                        server_directives, grant_root))

    def arguments(directory):
        return ["-DFOREGROUND", "-f", os.path.join(directory, "apache2.conf")]

    return server_process.start("apache", APACHE, arguments, write, files, address=address,
                                readable_by_all=True)
