#!/usr/bin/python3
"""An HTTP/1.0 server whose bodies carry no Content-Length: each ends when
the server closes the connection.

    until_close_server.py PORT

GET /lines/N answers 200 with N numbered lines ("%07d until close\\n"),
written in pieces of 256 lines; any other path answers 404.
"""

import http.server
import sys


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"

    def do_GET(self):
        prefix = "/lines/"
        if not self.path.startswith(prefix) or not self.path[len(prefix):].isdigit():
            self.send_error(404)
            return
        count = int(self.path[len(prefix):])
        self.send_response(200)
        self.send_header("Content-Type", "text/plain")
        self.end_headers()
        for start in range(0, count, 256):
            piece = b"".join(b"%07d until close\n" % i for i in range(start, min(start + 256, count)))
            self.wfile.write(piece)
            self.wfile.flush()
        self.close_connection = True


def main():
    if len(sys.argv) != 2:
        raise SystemExit("usage: until_close_server.py PORT")
    server = http.server.ThreadingHTTPServer(("127.0.0.1", int(sys.argv[1])), Handler)
    server.daemon_threads = True
    server.serve_forever()


if __name__ == "__main__":
    main()
