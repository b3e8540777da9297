#!/usr/bin/python3
"""A stand-in update server for the integration tests, on loopback only.

Serves HTTPS (the test CA's certificate) and plain HTTP from one process.
Answers come from a JSON routes file that the test rewrites between cases and
that is read afresh for every request:

    {"/path": {"status": 200, "body": "text", "body_file": "/path/to/bytes",
               "headers": {"Name": "value"}, "stall": 5.0, "stall_body": 5.0}}

"stall" waits before the response head, "stall_body" after the head and half
the body. A "Transfer-Encoding: chunked" header sends the body in chunks and
no Content-Length. Unknown paths answer 404. Every request is appended to the log file
as one JSON line (path, headers). Once both listeners are up, their ports are
written to the port file as "https_port http_port".
"""
import argparse
import http.server
import json
import os
import socketserver
import ssl
import threading
import time


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, format, *args):  # the request log below is enough
        pass

    def do_GET(self):
        server = self.server
        with server.lock:
            with open(server.log_path, "a", encoding="utf-8") as log:
                log.write(json.dumps({"path": self.path, "scheme": server.scheme,
                                      "headers": dict(self.headers.items())}) + "\n")
        try:
            with open(server.routes_path, encoding="utf-8") as routes_file:
                routes = json.load(routes_file)
        except (OSError, ValueError):
            routes = {}
        route = routes.get(self.path) or routes.get(self.path.split("?", 1)[0])
        if route is None:
            route = {"status": 404, "body": "not found"}
        if route.get("stall"):
            time.sleep(route["stall"])
        if "body_file" in route:
            with open(route["body_file"], "rb") as body_file:
                body = body_file.read()
        else:
            body = route.get("body", "").encode("utf-8")
        self.send_response(route.get("status", 200))
        headers = route.get("headers", {})
        for name, value in headers.items():
            self.send_header(name, value)
        chunked = headers.get("Transfer-Encoding") == "chunked"
        if "Content-Length" not in headers and not chunked:
            self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if route.get("status", 200) in (204, 304):
            return
        parts = [body]
        if route.get("stall_body"):
            parts = [body[: len(body) // 2], body[len(body) // 2:]]
        try:
            for index, part in enumerate(parts):
                if index > 0:
                    self.wfile.flush()
                    time.sleep(route["stall_body"])
                while chunked and part:  # in small chunks, as a stream comes
                    self.wfile.write(b"%x\r\n%s\r\n" % (len(part[:256]), part[:256]))
                    part = part[256:]
                self.wfile.write(part)
            if chunked:
                self.wfile.write(b"0\r\n\r\n")
        except (BrokenPipeError, ConnectionResetError):
            pass  # the client gave up early, as it may for error bodies


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True


def make_server(scheme, args, context=None):
    server = Server(("127.0.0.1", 0), Handler)
    server.scheme = scheme
    server.routes_path = args.routes
    server.log_path = args.log
    server.lock = threading.Lock()
    if context is not None:
        # The handshake happens in the request's thread, so a client that never
        # finishes it cannot hold up the others.
        server.socket = context.wrap_socket(server.socket, server_side=True,
                                            do_handshake_on_connect=False)
    return server


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--routes", required=True)
    parser.add_argument("--log", required=True)
    parser.add_argument("--port-file", required=True)
    args = parser.parse_args()

    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args.cert, args.key)
    secure = make_server("https", args, context)
    plain = make_server("http", args)
    for server in (secure, plain):
        threading.Thread(target=server.serve_forever, daemon=True).start()

    ports = "%d %d" % (secure.server_address[1], plain.server_address[1])
    temporary = args.port_file + ".tmp"
    with open(temporary, "w", encoding="utf-8") as port_file:
        port_file.write(ports)
    os.replace(temporary, args.port_file)  # the test never sees half a line
    threading.Event().wait()  # until the test stops us


if __name__ == "__main__":
    main()
