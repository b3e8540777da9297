#!/usr/bin/python3
"""Stand-in for the vault service, answering HTTPS on loopback for every host
the hermetic runner maps there.

Every request is appended to the log as one JSON line (time, method, host,
path, query, agent), written and flushed before the answer goes out, so a test that
has seen the page has also seen its line. With --answer-log, a second log gets
one line per answer once it has been written out (arrival and answer times,
host, path): the start-up benchmark's "response sent".

Pages come from three places, first match wins:
  <pages>/<host>/<path>   a page a test registered for one host
  <pages>/_any/<path>     a page a test registered for every host
  built-in routes         /passwords (a small vault-like page), /painted,
                          /redirect?to=<address> (302 to that address)
Anything else is 404. Every answer forbids caching so that a reload is
always a real request the log can show.
"""

import argparse
import html
import json
import mimetypes
import os
import signal
import ssl
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

# The page reports its first paint with a request, so start-up can be timed
# from outside the program. Two animation frames: the first callback runs
# before the frame is painted, the second after it.
PAINT_PROBE = """<script>
requestAnimationFrame(() => requestAnimationFrame(() => {
  fetch("/painted?" + encodeURIComponent(location.pathname), {cache: "no-store"}).catch(() => {});
}));
</script>"""

VAULT_PAGE = """<!doctype html>
<html lang="en">
<head><meta charset="utf-8"><title>Passwords - stand-in vault</title>
<style>
body {{ font-family: "DejaVu Sans", sans-serif; margin: 0; background: #f4f6fb; color: #1d2333; }}
header {{ background: #23304f; color: #fff; padding: 14px 24px; font-size: 20px; }}
main {{ padding: 24px; }}
table {{ border-collapse: collapse; width: 100%; background: #fff; }}
td, th {{ border-bottom: 1px solid #dde2ee; padding: 10px; text-align: left; }}
.note {{ color: #69718a; font-size: 13px; margin-top: 16px; }}
</style></head>
<body>
<header>Nerova Vault &middot; stand-in service</header>
<main>
<table>
<tr><th>Site</th><th>User</th><th>Password</th></tr>
<tr><td>mail.example</td><td>alice</td><td>&bull;&bull;&bull;&bull;&bull;&bull;&bull;&bull;</td></tr>
<tr><td>bank.example</td><td>alice.b</td><td>&bull;&bull;&bull;&bull;&bull;&bull;&bull;&bull;</td></tr>
<tr><td>shop.example</td><td>a.brown</td><td>&bull;&bull;&bull;&bull;&bull;&bull;&bull;&bull;</td></tr>
</table>
<p class="note">Served by the test stand-in on {host} at {when}.</p>
</main>
{probe}
</body>
</html>
"""


class Service:
    def __init__(self, log_path, pages_dir, answer_log_path=None):
        self.log_path = log_path
        self.answer_log_path = answer_log_path
        self.pages_dir = pages_dir
        self.lock = threading.Lock()

    def record(self, handler, host, path, query, arrived):
        entry = {
            "time": arrived,
            "method": handler.command,
            "host": host,
            "path": path,
            "query": query,
            # Tells the web view's requests from the program's own (updates).
            "agent": handler.headers.get("User-Agent", ""),
        }
        self._append(self.log_path, entry)

    def record_answer(self, host, path, arrived):
        if self.answer_log_path:
            self._append(self.answer_log_path,
                         {"time": arrived, "answered": time.time(), "host": host, "path": path})

    def _append(self, log_path, entry):
        line = json.dumps(entry, ensure_ascii=False) + "\n"
        with self.lock, open(log_path, "a", encoding="utf-8") as log:
            log.write(line)
            log.flush()

    def registered_page(self, host, path):
        relative = path.lstrip("/")
        if not relative or relative.endswith("/"):
            relative += "index.html"
        for folder in (host, "_any"):
            base = os.path.realpath(os.path.join(self.pages_dir, folder))
            candidate = os.path.realpath(os.path.join(base, relative))
            # A path that climbs out of the pages folder is simply not found.
            if not candidate.startswith(base + os.sep):
                continue
            if os.path.isfile(candidate):
                return candidate
        return None


def make_handler(service):
    class Handler(BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"
        server_version = "standin-vault/1"

        def log_message(self, *args):
            pass

        def handle_any(self):
            arrived = time.time()
            parts = urllib.parse.urlsplit(self.path)
            host = (self.headers.get("Host") or "").rsplit(":", 1)[0].lower()
            path = urllib.parse.unquote(parts.path) or "/"
            service.record(self, host, path, parts.query, arrived)
            self.answer_request(host, path, parts)
            self.wfile.flush()
            service.record_answer(host, path, arrived)

        def answer_request(self, host, path, parts):
            length = int(self.headers.get("Content-Length") or 0)
            if length:
                self.rfile.read(min(length, 1 << 20))

            page = service.registered_page(host, path)
            if page is not None:
                # Pages registered without an extension are HTML, as a web
                # service's routes usually are.
                ctype = mimetypes.guess_type(page)[0] or "text/html"
                if ctype.startswith("text/") or ctype.endswith("javascript"):
                    ctype += "; charset=utf-8"
                with open(page, "rb") as f:
                    return self.answer(200, ctype, f.read())
            if path == "/passwords":
                body = VAULT_PAGE.format(host=html.escape(host), when=time.strftime("%H:%M:%S"),
                                         probe=PAINT_PROBE)
                return self.answer(200, "text/html; charset=utf-8", body.encode())
            if path == "/painted":
                return self.answer(204, None, b"")
            target = urllib.parse.parse_qs(parts.query).get("to")
            if path == "/redirect" and target:
                return self.answer(302, None, b"", headers={"Location": target[0]})
            return self.answer(404, "text/plain; charset=utf-8", b"not found\n")

        def answer(self, status, ctype, body, headers=None):
            self.send_response(status)
            if ctype:
                self.send_header("Content-Type", ctype)
            for name, value in (headers or {}).items():
                self.send_header(name, value)
            self.send_header("Content-Length", str(len(body)))
            self.send_header("Cache-Control", "no-store")
            self.end_headers()
            if self.command != "HEAD":
                self.wfile.write(body)

        do_GET = do_POST = do_HEAD = do_PUT = do_DELETE = do_OPTIONS = handle_any

    return Handler


class Server(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def handle_error(self, request, client_address):
        # A client that drops the connection or fails the handshake is the
        # client's business; the service keeps answering the others.
        pass


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--log", required=True)
    parser.add_argument("--pages", required=True)
    parser.add_argument("--address", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=443)
    parser.add_argument("--extra-https-port", type=int, action="append", default=[],
                        help="also answer HTTPS here (so a refused navigation to an odd "
                             "port would still show up in the log if it were let through)")
    parser.add_argument("--http-port", type=int, action="append", default=[],
                        help="also answer plain HTTP here, for the same reason")
    parser.add_argument("--ready-file", help="written once the service accepts connections")
    parser.add_argument("--answer-log", help="also log each answer once written out")
    args = parser.parse_args()

    os.makedirs(args.pages, exist_ok=True)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args.cert, args.key)
    context.set_alpn_protocols(["http/1.1"])
    handler = make_handler(Service(args.log, args.pages, args.answer_log))
    servers = []
    for port, tls in ([(args.port, True)] + [(p, True) for p in args.extra_https_port]
                      + [(p, False) for p in args.http_port]):
        server = Server((args.address, port), handler)
        if tls:
            # Handshakes happen in the handler threads, so one slow client
            # cannot hold up the accept loop.
            server.socket = context.wrap_socket(server.socket, server_side=True,
                                                do_handshake_on_connect=False)
        servers.append(server)

    def stop(*_):
        for s in servers:
            threading.Thread(target=s.shutdown).start()
    signal.signal(signal.SIGTERM, stop)
    threads = [threading.Thread(target=s.serve_forever, kwargs={"poll_interval": 0.2})
               for s in servers]
    for t in threads:
        t.start()
    if args.ready_file:
        with open(args.ready_file, "w") as f:
            f.write(str(os.getpid()))
    for t in threads:
        t.join()
    return 0


if __name__ == "__main__":
    sys.exit(main())
