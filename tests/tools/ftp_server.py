#!/usr/bin/python3
# A loopback FTP (or explicit-TLS FTPS) server for the tests: one user with full rights on a
# folder, on a port the system picks; the port is written to a file once the server listens.
import argparse
import logging
import os
import sys

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True, help="the user's folder")
    parser.add_argument("--user", required=True)
    parser.add_argument("--password", required=True)
    parser.add_argument("--port-file", required=True, help="receives the port, then a line end")
    parser.add_argument("--cert", help="certificate and key (PEM): TLS is required (AUTH TLS)")
    args = parser.parse_args()

    logging.basicConfig(stream=sys.stderr, level=logging.INFO)
    authorizer = DummyAuthorizer()
    authorizer.add_user(args.user, args.password, args.root, perm="elradfmwMT")

    handler = FTPHandler
    if args.cert:
        from pyftpdlib.handlers import TLS_DTPHandler, TLS_FTPHandler

        class DataHandler(TLS_DTPHandler):
            # libcurl starts TLS on a data connection before it sends the transfer command; the
            # stock handler takes data arriving that early for a closed connection.
            def readable(self):
                if self._ssl_accepting or (self._ssl_established and not self._initialized):
                    return True
                return super().readable()

        handler = TLS_FTPHandler
        handler.dtp_handler = DataHandler
        handler.certfile = args.cert
        handler.tls_control_required = True
        handler.tls_data_required = True
    handler.authorizer = authorizer
    handler.banner = "test server ready"

    server = FTPServer(("127.0.0.1", 0), handler)
    port = server.socket.getsockname()[1]
    temp = args.port_file + ".part"
    with open(temp, "w") as f:
        f.write("%d\n" % port)
    os.rename(temp, args.port_file)
    server.serve_forever()


if __name__ == "__main__":
    main()
