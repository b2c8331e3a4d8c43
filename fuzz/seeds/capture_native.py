#!/usr/bin/env python3
"""Records what a native receiver (tools/fakenative) sends to a sender, as
seeds of fuzz_native_framing: one file per connection kind, the harness's
selector byte first. Speaks the sender's side of the wire (NativeWire.md):
the greeting, a user-data payload, a few JSON-RPC requests in forwarded
messages, one video and one audio frame.

    capture_native.py FAKENATIVE OUTDIR [ADDRESS]
"""
import json
import os
import socket
import struct
import subprocess
import sys
import time

fake, out = sys.argv[1], sys.argv[2]
address = sys.argv[3] if len(sys.argv) > 3 else "127.0.38.1"
port = 1234


def collect(sock, seconds):
    sock.settimeout(0.1)
    data = b""
    end = time.time() + seconds
    while time.time() < end:
        try:
            chunk = sock.recv(65536)
        except socket.timeout:
            continue
        if not chunk:
            break
        data += chunk
    return data


def forward(method, params, rid):
    text = json.dumps({"jsonrpc": "2.0", "id": rid, "method": method, "params": params}).encode()
    inner = struct.pack(">HII6x", 16, len(text), 0) + text
    return b"rfx2cmd1\xc0" + struct.pack(">I", len(inner)) + b"wDf$" + inner


def connect():
    for _ in range(100):
        try:
            return socket.create_connection((address, port), timeout=2)
        except OSError:
            time.sleep(0.05)
    raise SystemExit("fakenative did not listen")


def run(extra, name, media=False):
    proc = subprocess.Popen([fake, "-a", address, "-p", str(port), "--keepalive", "300"] + extra,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        cmd = connect()
        cmd.sendall(b"rfx2live")
        got = collect(cmd, 1.2)
        user = b"user"
        payload = json.dumps({"SupportUPC": True, "UserData": "user"}).encode() + b"\n"
        cmd.sendall(struct.pack(">I", len(payload)) + payload)
        for rid, (method, params) in enumerate([("GetProperty", {}), ("Login", {"Password": "1234"}),
                                                 ("GetStatus", {}), ("StartSend", {"nStreamID": 1})], 1):
            cmd.sendall(forward(method, params, rid))
        got += collect(cmd, 1.0)
        with open(os.path.join(out, name), "wb") as f:
            f.write(b"\x00" + got)
        with open(os.path.join(out, name + "-plain"), "wb") as f:
            f.write(b"\x01" + got)
        if media:
            client_id = struct.unpack(">I", got[8:12])[0] if len(got) >= 12 else 0
            for selector, prefix, header in ((b"\x02", b"rfx2vido", 64), (b"\x03", b"rfx2audo", 32)):
                m = connect()
                m.sendall(prefix + struct.pack(">II", client_id, 1))
                answer = collect(m, 0.5)
                body = b"\x11" * 40
                head = struct.pack(">IIII", len(body), 7 if header == 64 else 100, 16, 16)
                m.sendall(prefix + b"\x08" + head + b"\0" * (header - len(head)) + body)
                answer += collect(m, 0.5)
                with open(os.path.join(out, name + "-" + prefix[4:].decode()), "wb") as f:
                    f.write(selector + answer)
                m.close()
        cmd.close()
    finally:
        proc.terminate()
        proc.wait()


os.makedirs(out, exist_ok=True)
run([], "receiver", media=True)
run(["--no-connect-reply"], "no-reply")
run(["--bad-acks", "split"], "split-acks", media=True)
