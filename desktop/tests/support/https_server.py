# Test-only: an https server on 127.0.0.1 that serves the files of a folder.
# Usage: https_server.py ROOT CERT KEY; prints the port on the first line of its output.
# /nolength/NAME serves NAME without a Content-Length header (the body ends when the connection
# closes); /redirect-http/NAME answers a redirect to NAME on plain http. Bodies go out in pieces.
import http.server
import os
import ssl
import sys

root, cert, key = sys.argv[1:4]
port = 0


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"

    def do_GET(self):
        path = self.path
        if path.startswith("/redirect-http/"):
            self.send_response(302)
            self.send_header("Location", "http://127.0.0.1:%d/%s" % (port, path[len("/redirect-http/"):]))
            self.end_headers()
            return
        length = True
        if path.startswith("/nolength/"):
            length = False
            path = path[len("/nolength"):]
        name = os.path.join(root, path.lstrip("/"))
        if not os.path.isfile(name):
            self.send_error(404)
            return
        with open(name, "rb") as f:
            data = f.read()
        self.send_response(200)
        if length:
            self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        for at in range(0, len(data), 4096):
            self.wfile.write(data[at:at + 4096])
            self.wfile.flush()

    def log_message(self, *args):
        pass


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(cert, key)
server.socket = context.wrap_socket(server.socket, server_side=True)
port = server.server_address[1]
print(port, flush=True)
server.serve_forever()
