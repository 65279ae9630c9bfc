#!/usr/bin/python3
"""A local FTP server for the upload tests: user "cam" with password
"pw 1:x@y" (characters a URL must escape) may write into the directory
given. Prints its port."""
import logging
import sys

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer

logging.basicConfig(level=logging.ERROR)
authorizer = DummyAuthorizer()
authorizer.add_user("cam", "pw 1:x@y", sys.argv[1], perm="elradfmw")
handler = FTPHandler
handler.authorizer = authorizer
handler.passive_ports = None
server = FTPServer(("127.0.0.1", 0), handler)
print(server.address[1], flush=True)
server.serve_forever()
