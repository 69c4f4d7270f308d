"""Ports for the hosts that the peers start, never one of the servers'
default ranges (7000-7063 XOBA, 7100-7163 Tarvo), so that test runs on one
machine do not take each other's ports. Each server is given a short range
that begins at a port the kernel has just handed out, takes the first free
port of it and prints that port, which the peer reads: a port that another
process took between the kernel's answer and the host's bind is passed
over, where a single port would make the host fail."""
import socket

# Ports of a range after its first.
SPAN = 40


def free_port():
    """A loopback port the kernel has just handed out (and taken back)."""
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def port_range():
    """(first, last): a range that begins at a port the kernel has just handed out."""
    first = free_port()
    return first, min(first + SPAN, 65535)


def tarvo_options():
    """The host's options that put the Tarvo server of --tarvo-server on a range of its own."""
    first, last = port_range()
    return ["--tarvo-port-range", "%d:%d" % (first, last)]


def tarvo_connect_options():
    """The host's options that start its Tarvo server on a range of its own without --tarvo-server: like the
    server of TARVO_START_SERVER, it leaves the cycle and simulated-time limits to the engine, and without -R
    the platform waits for its debugger."""
    first, last = port_range()
    return ["--tarvo-connect", "tcpserver,port=%d,endport=%d" % (first, last)]


def xoba_options():
    """The host's options that put its remote XOBA server on 127.0.0.1, on a range of its own: the server
    takes its port and range only with enable_remote_xoba."""
    first, last = port_range()
    return ["-C", "REMOTE_CONNECTION.XOBAServer.enable_remote_xoba=1",
            "-C", "REMOTE_CONNECTION.XOBAServer.port=%d" % first,
            "-C", "REMOTE_CONNECTION.XOBAServer.range=%d" % (last - first)]


def server_options():
    """The options of both servers, each on a range of its own (where the ranges meet, the second server
    passes over the port of the first)."""
    return tarvo_options() + xoba_options()
