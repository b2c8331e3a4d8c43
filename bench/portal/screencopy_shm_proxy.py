#!/usr/bin/env python3
"""Wayland socket proxy for the wlr screen-cast portal on a software-rendered
compositor: passes everything through, and where the compositor offers a
screencopy frame a shared-memory buffer, also names that format as a DMA-BUF
format.

xdg-desktop-portal-wlr 0.7 refuses every cast unless the compositor names a
DMA-BUF format, which the pixman renderer never does; without a render node it
then streams shared memory all the same, on the compositor's frame clock.

    screencopy_shm_proxy.py LISTEN_SOCKET COMPOSITOR_SOCKET
"""
import array
import os
import socket
import struct
import sys
import threading

MANAGER = b"zwlr_screencopy_manager_v1"
DISPLAY_ID = 1
GET_REGISTRY = 1  # wl_display request
BIND = 0  # wl_registry request
CAPTURE_OUTPUT, CAPTURE_OUTPUT_REGION = 0, 1  # manager requests, the frame's id first
BUFFER, LINUX_DMABUF = 0, 5  # frame events
MAX_FDS = 28
# wl_shm's two codes that differ from the DRM four-character codes.
SHM_TO_DRM = {0: 0x34325241, 1: 0x34325258}


def receive(sock):
    fds = array.array("i")
    data, ancillary, _, _ = sock.recvmsg(65536, socket.CMSG_SPACE(MAX_FDS * fds.itemsize))
    for level, kind, payload in ancillary:
        if level == socket.SOL_SOCKET and kind == socket.SCM_RIGHTS:
            fds.frombytes(payload[: len(payload) - len(payload) % fds.itemsize])
    return data, list(fds)


class Connection:
    def __init__(self):
        self.registries = set()
        self.managers = set()
        self.frames = set()


def pump(source, sink, rewrite, state):
    """Forwards whole messages; descriptors go with the next bytes sent,
    never after the message that carries them."""
    pending = b""
    fds = []
    try:
        while True:
            data, more = receive(source)
            fds += more
            if not data:
                break
            pending += data
            out = bytearray()
            while len(pending) >= 8:
                sender, word = struct.unpack_from("=II", pending)
                size = word >> 16
                if size < 8 or len(pending) < size:
                    break
                message = pending[:size]
                pending = pending[size:]
                out += rewrite(sender, word & 0xFFFF, message, state)
            if out:
                ancillary = [(socket.SOL_SOCKET, socket.SCM_RIGHTS, array.array("i", fds))] if fds else []
                sink.sendmsg([bytes(out)], ancillary)
                for fd in fds:
                    os.close(fd)
                fds = []
    except OSError:
        pass
    for fd in fds:
        os.close(fd)
    for s in (source, sink):
        try:
            s.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass


def from_client(sender, opcode, message, state):
    if sender == DISPLAY_ID and opcode == GET_REGISTRY and len(message) >= 12:
        state.registries.add(struct.unpack_from("=I", message, 8)[0])
    elif sender in state.registries and opcode == BIND and len(message) >= 16:
        length = struct.unpack_from("=I", message, 12)[0]
        name = bytes(message[16 : 16 + max(length - 1, 0)])
        at = 16 + (length + 3) // 4 * 4
        if name == MANAGER and len(message) >= at + 8:
            state.managers.add(struct.unpack_from("=I", message, at + 4)[0])
    elif sender in state.managers and opcode in (CAPTURE_OUTPUT, CAPTURE_OUTPUT_REGION) and len(message) >= 12:
        state.frames.add(struct.unpack_from("=I", message, 8)[0])
    return message


def from_compositor(sender, opcode, message, state):
    if sender in state.frames and opcode == BUFFER and len(message) >= 20:
        shm, width, height = struct.unpack_from("=III", message, 8)
        fourcc = SHM_TO_DRM.get(shm, shm)
        return message + struct.pack("=IIIII", sender, (20 << 16) | LINUX_DMABUF, fourcc, width, height)
    return message


def serve(client, upstream_path):
    upstream = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    try:
        upstream.connect(upstream_path)
    except OSError:
        client.close()
        return
    state = Connection()
    threading.Thread(target=pump, args=(client, upstream, from_client, state), daemon=True).start()
    threading.Thread(target=pump, args=(upstream, client, from_compositor, state), daemon=True).start()


def main():
    listen_path, upstream_path = sys.argv[1], sys.argv[2]
    server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    server.bind(listen_path)
    server.listen(8)
    while True:
        client, _ = server.accept()
        serve(client, upstream_path)


if __name__ == "__main__":
    main()
