#!/usr/bin/env python3
"""Records what a DLNA renderer (tools/fakerenderer, no SSDP) answers a
control point: its description and service descriptions, SOAP answers to
the actions the control layer sends, and the event notifications of its
three services after a SetAVTransportURI with DIDL-Lite metadata. Writes
seeds for fuzz_upnp_xml (bodies), fuzz_upnp_http (whole answers) and
fuzz_dlna_cp (the harness's selector bytes first). Loopback only.

    capture_renderer.py FAKERENDERER OUTDIR [ADDRESS]
"""
import http.server
import os
import re
import socket
import subprocess
import sys
import threading
import time
import xml.sax.saxutils

fake, out = sys.argv[1], sys.argv[2]
address = sys.argv[3] if len(sys.argv) > 3 else "127.0.38.2"
os.makedirs(out, exist_ok=True)
notifications = []


class Sink(http.server.BaseHTTPRequestHandler):
    def do_NOTIFY(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        notifications.append(body)
        self.send_response(200)
        self.send_header("Content-Length", "0")
        self.end_headers()

    def log_message(self, *args):
        pass


def raw(port, request):
    s = socket.create_connection((address, port), timeout=3)
    s.sendall(request)
    data = b""
    s.settimeout(1.0)
    try:
        while True:
            chunk = s.recv(65536)
            if not chunk:
                break
            data += chunk
    except socket.timeout:
        pass
    s.close()
    return data


def body(answer):
    return answer.split(b"\r\n\r\n", 1)[1] if b"\r\n\r\n" in answer else b""


def soap(port, control, service, action, args):
    inner = "".join("<%s>%s</%s>" % (k, xml.sax.saxutils.escape(v), k) for k, v in args)
    envelope = ('<?xml version="1.0"?><s:Envelope xmlns:s="http://schemas.xmlsoap.org/soap/envelope/" '
                's:encodingStyle="http://schemas.xmlsoap.org/soap/encoding/"><s:Body>'
                '<u:%s xmlns:u="urn:schemas-upnp-org:service:%s:1">%s</u:%s></s:Body></s:Envelope>'
                % (action, service, inner, action)).encode()
    head = ("POST %s HTTP/1.1\r\nHost: %s:%d\r\nContent-Type: text/xml; charset=\"utf-8\"\r\n"
            "SOAPACTION: \"urn:schemas-upnp-org:service:%s:1#%s\"\r\nContent-Length: %d\r\nConnection: close\r\n\r\n"
            % (control, address, port, service, action, len(envelope))).encode()
    return raw(port, head + envelope)


def save(name, data):
    with open(os.path.join(out, name), "wb") as f:
        f.write(data)


sink = http.server.HTTPServer((address, 0), Sink)
threading.Thread(target=sink.serve_forever, daemon=True).start()
proc = subprocess.Popen([fake, "--address", address, "--connections", "--connection-ids", "0,5",
                         "--ids-event-after", "1"], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
try:
    location = proc.stdout.readline().decode().strip()
    port = int(re.search(r":(\d+)/", location).group(1))
    description = raw(port, ("GET /description.xml HTTP/1.1\r\nHost: %s:%d\r\nConnection: close\r\n\r\n"
                             % (address, port)).encode())
    save("http-description", description)
    text = body(description).decode()
    services = re.findall(r"<serviceType>urn:schemas-upnp-org:service:(\w+):1</serviceType>.*?"
                          r"<SCPDURL>([^<]+)</SCPDURL>.*?<controlURL>([^<]+)</controlURL>.*?"
                          r"<eventSubURL>([^<]+)</eventSubURL>", text, re.S)
    save("xml-description", body(description))
    controls = {}
    for name, scpd, control, events in services:
        answer = raw(port, ("GET %s HTTP/1.1\r\nHost: %s:%d\r\nConnection: close\r\n\r\n"
                            % (scpd, address, port)).encode())
        save("xml-scpd-" + name, body(answer))
        controls[name] = control
        raw(port, ("SUBSCRIBE %s HTTP/1.1\r\nHost: %s:%d\r\nCALLBACK: <http://%s:%d/>\r\nNT: upnp:event\r\n"
                   "TIMEOUT: Second-300\r\nConnection: close\r\n\r\n"
                   % (events, address, port, address, sink.server_address[1])).encode())
    didl = ('<DIDL-Lite xmlns="urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/" '
            'xmlns:dc="http://purl.org/dc/elements/1.1/" xmlns:upnp="urn:schemas-upnp-org:metadata-1-0/upnp/">'
            '<item id="1" parentID="0" restricted="1"><dc:title>clip</dc:title><dc:date>2026-01-02</dc:date>'
            '<upnp:class>object.item.videoItem</upnp:class><res protocolInfo="http-get:*:video/mp4:'
            'DLNA.ORG_PN=AVC_MP4_MP_SD;DLNA.ORG_OP=01;DLNA.ORG_FLAGS=01700000000000000000000000000000" '
            'duration="0:01:02.000" size="3000">http://127.0.0.1:8000/t/media.mp4</res></item></DIDL-Lite>')
    actions = [
        ("AVTransport", "SetAVTransportURI", [("InstanceID", "0"), ("CurrentURI", "http://127.0.0.1:8000/t/media.mp4"),
                                              ("CurrentURIMetaData", didl)]),
        ("AVTransport", "Play", [("InstanceID", "0"), ("Speed", "1")]),
        ("AVTransport", "GetTransportInfo", [("InstanceID", "0")]),
        ("AVTransport", "GetPositionInfo", [("InstanceID", "0")]),
        ("AVTransport", "GetMediaInfo", [("InstanceID", "0")]),
        ("RenderingControl", "GetVolume", [("InstanceID", "0"), ("Channel", "Master")]),
        ("RenderingControl", "GetMute", [("InstanceID", "0"), ("Channel", "Master")]),
        ("ConnectionManager", "GetProtocolInfo", []),
        ("ConnectionManager", "GetCurrentConnectionIDs", []),
        ("ConnectionManager", "PrepareForConnection", [("RemoteProtocolInfo", "http-get:*:video/mp4:*"),
                                                       ("PeerConnectionManager", "/"), ("PeerConnectionID", "-1"),
                                                       ("Direction", "Input")]),
    ]
    for service, action, args in actions:
        answer = soap(port, controls.get(service, "/"), service, action, args)
        save("http-soap-" + action, answer)
        save("xml-soap-" + action, body(answer))
    time.sleep(1.5)
    for i, note in enumerate(notifications):
        save("xml-event-%d" % i, note)
finally:
    proc.terminate()
    proc.wait()
    sink.shutdown()
