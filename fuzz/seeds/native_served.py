#!/usr/bin/env python3
"""Writes seeds that send each JSON-RPC method and notification a native
sender serves, with the members its handler reads, after a StartRecv that
opens stream 0 (and once without it, where the stream must be missing):
  served-<name>[-nostream] in fuzz/corpus-native (forwarded bodies), and
  served-<name>[-nostream] in fuzz/corpus-native-framing (a receiver's
  greeting, then the same bodies on the command connection).
The capture from fakenative only carries the few requests it sends.

    native_served.py [FUZZDIR]
"""
import json
import os
import struct
import sys

fuzz = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
video = {"usWidth": 1280, "usHeight": 720, "VideoCodec": 7, "ucFpsNum": 30, "ucFpsDen": 1}
screen = {"bAudio": True, "bVideo": True, "VideoParam": video,
          "AudioParam": {"AudioCodec": 1, "nSampleRate": 48000, "nChannels": 2, "nBitsPerSample": 16}}
start = ("StartRecv", {"nStreamID": 0, "bSecure": True, "nonce": "AAAAAAAAAAA=", "ScreenParam": screen}, 7)

# name, params, whether it is a method (has an id)
served = [
    ("GetStatus", {}, True),
    ("ShowMessage", {"MessageBody": "body", "MessageTitle": "title", "MessageLevel": 1}, True),
    ("StartSend", {"nStreamID": 1, "bSecure": False, "nLayoutAction": 1, "ScreenParam": screen}, True),
    ("StopSend", {"nStreamID": 0}, True),
    ("StopRecv", {"nStreamID": 0}, True),
    ("PauseSend", {"nStreamID": 0}, True),
    ("ResumeSend", {"nStreamID": 0}, True),
    ("PauseRecv", {"nStreamID": 0}, True),
    ("ResumeRecv", {"nStreamID": 0}, True),
    ("SetRetransmit", {"nStreamID": 0, "bRetransmit": True}, True),
    ("RequestFullFrame", {"nStreamID": 0}, True),
    ("CloseStream", {"nStreamID": 0}, True),
    ("ChangeLayout", {"nStreamID": 0, "nLayoutAction": 2}, True),
    ("RequestThumbnail", {"nStreamID": 0, "VideoParam": video}, True),
    ("StopThumbnail", {"nStreamID": 0}, True),
    ("RequestStream", {"nStreamID": 0, "StreamGender": 1}, True),
    ("ScreenChanged", {"nStreamID": 0, "ScreenParam": screen}, False),
    ("ChangeScreen", {"nStreamID": 0, "ScreenParam": screen}, False),
    ("RequestMute", {"nStreamID": 0, "bMute": True}, False),
    ("VolumeNotification", {"nStreamID": 0, "nVolume": 50}, False),
    ("SendPointerNotification", {"nStreamID": 0, "PointerParam": {"id": 1, "x": 10, "y": 20}}, False),
    ("TouchNotification", {"nStreamID": 0, "TouchState": 1, "id": 2, "x": 10, "y": 20}, False),
    ("MouseNotification", {"nStreamID": 0, "bABScoordinate": True, "x": 10, "y": 20}, False),
    ("MouseNotification", {"nStreamID": 0, "bABScoordinate": False, "x": 1, "y": -1, "bMouseButtonDown1": True,
                           "bMouseButtonDown2": False, "bMouseButtonDown3": True, "MouseWheel": -3}, False),
    ("KeyboardLEDNotification", {"nStreamID": 0, "bNumLock": True, "bCapsLock": False, "bScrollLock": True}, False),
    ("KeybordNotification", {"nStreamID": 0, "bStringCode": True, "StringCode": "abc"}, False),
    ("KeybordNotification", {"nStreamID": 0, "bStringCode": False, "ScanCode": 30, "KeybordState": 1,
                             "bShiftKeyDown": True, "bCtlKeyDown": False, "bAltKeyDown": True}, False),
    ("DisconnectNotification", {}, False),
]


def body(name, params, rid):
    message = {"jsonrpc": "2.0", "method": name, "params": params}
    if rid is not None:
        message["id"] = rid
    text = json.dumps(message, separators=(",", ":")).encode()
    inner = struct.pack(">HII6x", 16, len(text), 0) + text
    return struct.pack(">I", len(inner)) + b"wDf$" + inner


reply = b'{"SupportUPC":true}'
greeting = b"rfx2live" + struct.pack(">II", 0x01020304, len(reply)) + reply
names = {}
for name, params, is_method in served:
    names[name] = names.get(name, 0) + 1
    label = name if names[name] == 1 else f"{name}-{names[name]}"
    mine = body(name, params, 8 if is_method else None)
    for suffix, bodies in (("", [body(*start), mine]), ("-nostream", [mine])):
        with open(os.path.join(fuzz, "corpus-native", f"served-{label}{suffix}"), "wb") as f:
            f.write(b"".join(bodies))
        with open(os.path.join(fuzz, "corpus-native-framing", f"served-{label}{suffix}"), "wb") as f:
            f.write(b"\x00" + greeting + b"".join(b"rfx2cmd1\xc0" + b for b in bodies))
