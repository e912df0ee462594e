"""A real lighttpd 1.4 for tests: Debian's lighttpd in the foreground on a free loopback
port, from a configuration of its own in a temporary directory, with Debian's modules and
MIME types. lighttpd drops root for nobody, so the root is readable by all; it logs to
its standard error, since nobody could not open a log in the directory.

From Python: start(directives, files) gives a ServerProcess (server_process.py); directives
go into the configuration after the server's own settings (an include of a file is fine).
"""
import os

import server_process

LIGHTTPD = "/usr/sbin/lighttpd"
MODULE_DIRECTORY = "/usr/lib/lighttpd"
# Debian's lighttpd.conf loads these, and mod_setenv for site-wide headers. mod_setenv comes
# before mod_redirect so that the site's headers reach its redirects too, where the tests
# look for them: loaded after it, as Debian's conf-enabled/ does, it adds none to them.
MODULES = ["mod_indexfile", "mod_access", "mod_alias", "mod_setenv", "mod_redirect",
           "mod_staticfile"]


def _configuration(directory, address, port, directives):
    modules = ", ".join('"%s"' % module for module in MODULES)
    return f"""server.modules = ({modules})
server.document-root = "{directory}/www"
server.bind = "{address}"
server.port = {port}
server.username = "nobody"
server.groupname = "nogroup"
index-file.names = ("index.html")
include_shell "/usr/share/lighttpd/create-mime.conf.pl"
{directives}
"""


def start(directives, files, address="127.0.0.1"):
    def write(directory, address, ports):
        with open(os.path.join(directory, "lighttpd.conf"), "w") as handle:
            handle.write(_configuration(directory, address, ports[0], directives))

    def arguments(directory):
        return ["-D", "-m", MODULE_DIRECTORY, "-f", os.path.join(directory, "lighttpd.conf")]

    return server_process.start("lighttpd", LIGHTTPD, arguments, write, files, address=address,
                                readable_by_all=True)
