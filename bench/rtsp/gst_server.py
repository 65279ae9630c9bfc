#!/usr/bin/python3
"""gst-rtsp-server serving an H.264 stream from a Matroska file at its own
pace (port and file from the command line), shared by all clients."""
import sys
import gi
gi.require_version("Gst", "1.0")
gi.require_version("GstRtspServer", "1.0")
from gi.repository import Gst, GstRtspServer, GLib

Gst.init(None)
port, path = sys.argv[1], sys.argv[2]
server = GstRtspServer.RTSPServer()
server.set_service(port)
factory = GstRtspServer.RTSPMediaFactory()
factory.set_launch(f"( filesrc location={path} ! matroskademux ! h264parse ! rtph264pay name=pay0 pt=96 )")
factory.set_shared(True)
server.get_mount_points().add_factory("/live.sdp", factory)
server.attach(None)
print("gst-rtsp-server ready", flush=True)
GLib.MainLoop().run()
