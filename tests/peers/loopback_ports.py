"""Ports for the hosts that the peers start: each one the kernel has just
given, never one of the servers' default ranges (7000-7063 XOBA, 7100-7163
Tarvo), so that test runs on one machine do not take each other's ports."""
import socket


def free_port():
    """A loopback port the kernel has just handed out (and taken back)."""
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def tarvo_options(port=None):
    """The host's options that put its Tarvo server on port (a free one when None)."""
    return ["--tarvo-port", str(port or free_port())]


def xoba_options(port=None):
    """The host's options that put its remote XOBA server on 127.0.0.1, on port
    (a free one when None): the port is taken only with enable_remote_xoba."""
    return ["-C", "REMOTE_CONNECTION.XOBAServer.enable_remote_xoba=1",
            "-C", "REMOTE_CONNECTION.XOBAServer.port=%d" % (port or free_port())]


def server_options():
    """The options of both servers, each on a port of its own."""
    tarvo = free_port()
    xoba = free_port()
    while xoba == tarvo:
        xoba = free_port()
    return tarvo_options(tarvo) + xoba_options(xoba)
