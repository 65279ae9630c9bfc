#!/usr/bin/python3
"""gst-rtsp-server in RECORD mode as the push target of the tests: Digest
authentication for one user, the received H.264 written as a byte stream to
OUT. Prints its port once it listens, then "TEARDOWN" and "closed" lines as
the client's requests and connection end.

Usage: push_server.py USER PASSWORD OUT
"""
import sys

import gi

gi.require_version("Gst", "1.0")
gi.require_version("GstRtsp", "1.0")
gi.require_version("GstRtspServer", "1.0")
from gi.repository import GLib, Gst, GstRtsp, GstRtspServer  # noqa: E402

Gst.init(None)
user, password, out = sys.argv[1:4]

server = GstRtspServer.RTSPServer()
server.set_address("127.0.0.1")
server.set_service("0")

factory = GstRtspServer.RTSPMediaFactory()
factory.set_transport_mode(GstRtspServer.RTSPTransportMode.RECORD)
factory.set_protocols(GstRtsp.RTSPLowerTrans.TCP)
# The announced SDP has a video and an audio description: one depayloader
# each, though only the video is set up.
factory.set_launch("( rtph264depay name=depay0 ! h264parse ! video/x-h264,stream-format=byte-stream "
                   "! filesink location=%s async=false rtpmp4gdepay name=depay1 ! fakesink async=false )" % out)

token = GstRtspServer.RTSPToken()
token.set_string("media.factory.role", "pusher")
auth = GstRtspServer.RTSPAuth()
auth.set_supported_methods(GstRtsp.RTSPAuthMethod.DIGEST)
auth.add_digest(user, password, token)
server.set_auth(auth)
permissions = GstRtspServer.RTSPPermissions()
permissions.add_role_from_structure(Gst.Structure.from_string(
    "pusher, media.factory.access=(boolean)true, media.factory.construct=(boolean)true")[0])
factory.set_permissions(permissions)
server.get_mount_points().add_factory("/push", factory)


def say(text):
    print(text, flush=True)


def on_client(srv, client):
    client.connect("teardown-request", lambda c, ctx: say("TEARDOWN"))
    client.connect("closed", lambda c: say("closed"))


server.connect("client-connected", on_client)
server.attach(None)
say(server.get_bound_port())
GLib.MainLoop().run()
