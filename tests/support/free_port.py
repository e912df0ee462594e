"""Listeners on one port that is free on every address a case needs, for the Python test
servers: the same rule as free_port.cpp; and a port held closed, for a client that must
find nobody there. Other programs on the machine hold loopback ports
too, and a server that silently lost its bind would leave the client talking to somebody
else, so a listener that cannot be had ends the test at once with the reason.
"""
import socket
import sys

# Enough for a loopback where a good share of the ephemeral ports are held by others.
PORT_ATTEMPTS = 200


def listen_on(address, port):
    """A socket listening on address:port; OSError when the bind or the listen fails."""
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    try:
        # Lets a listener take a port whose earlier connections linger in TIME_WAIT; a
        # port that another socket listens on still refuses the bind.
        listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        listener.bind((address, port))
        listener.listen(16)
    except OSError:
        listener.close()
        raise
    return listener


def _try_one_port(addresses, port):
    listeners = []
    try:
        for address in addresses:
            listeners.append(listen_on(address, port))
            port = listeners[0].getsockname()[1]
    except OSError:
        for listener in listeners:
            listener.close()
        raise
    return port, listeners


def listen_on_one_port(addresses, port=0):
    """(port, listeners), one listener per address on one port. With port 0 the port is
    the one the first address gets, and every bind failure releases all and tries another;
    a given port is tried alone. Ends the program with the reason when nothing was found."""
    attempts = PORT_ATTEMPTS if port == 0 else 1
    last = None
    for _ in range(attempts):
        try:
            return _try_one_port(addresses, port)
        except OSError as error:
            last = error
    where = ", ".join("%s:%d" % (address, port) for address in addresses)
    sys.exit("cannot listen on %s (%d tries): %s" % (where, attempts, last))


def hold_closed_port(address):
    """A socket bound to a free port of address that does not listen: while it is held a
    connection there is refused, and no other program can listen there (the bind keeps
    SO_REUSEADDR off). Ends the program with the reason when no port can be had."""
    holder = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    try:
        holder.bind((address, 0))
    except OSError as error:
        holder.close()
        sys.exit("cannot bind a port on %s: %s" % (address, error))
    return holder
