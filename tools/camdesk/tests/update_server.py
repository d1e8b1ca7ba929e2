#!/usr/bin/env python3
"""A loopback HTTP server standing in for the update server in camdesk's tests.

Serves a folder and scripted answers on 127.0.0.1 at a free port, logs every request line, and ends by
itself after its lifetime. A script line is "PATH ANSWER": 404; 302 (a redirect with a body); short (a body
shorter than its Content-Length); nolength (no Content-Length, the body ends with the connection); huge
(2^40 bytes announced, a few sent); slow (half the body, then silence until the client gives up).

    update_server.py ROOT PORTFILE LOGFILE [SCRIPTFILE] [--lifetime SECONDS] [--proxy]

With --proxy it also accepts absolute request URIs, as a proxy gets them, and serves them by their path.
"""
import argparse
import http.server
import os
import threading
import time
import urllib.parse


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("root")
    parser.add_argument("portfile")
    parser.add_argument("logfile")
    parser.add_argument("script", nargs="?")
    parser.add_argument("--lifetime", type=float, default=120)
    parser.add_argument("--proxy", action="store_true")
    args = parser.parse_args()

    answers = {}
    if args.script:
        with open(args.script) as f:
            for line in f:
                parts = line.split()
                if len(parts) == 2:
                    answers[parts[0]] = parts[1]
    root = os.path.realpath(args.root)
    log_lock = threading.Lock()

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.0"

        def log_message(self, *unused):
            pass

        def do_GET(self):
            with log_lock, open(args.logfile, "a") as log:
                log.write("GET %s\n" % self.path)
            target = self.path
            if target.startswith("http://"):
                if not args.proxy:
                    self.send_error(400)
                    return
                target = urllib.parse.urlsplit(target).path
            path = urllib.parse.unquote(urllib.parse.urlsplit(target).path)
            answer = answers.get(path)
            local = os.path.realpath(os.path.join(root, path.lstrip("/")))
            body = b""
            if local.startswith(root + os.sep) and os.path.isfile(local):
                with open(local, "rb") as f:
                    body = f.read()
            elif answer is None:
                answer = "404"
            if answer == "404":
                self.send_error(404)
            elif answer == "302":
                self.send_response(302)
                self.send_header("Location", "/elsewhere")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)
            elif answer == "short":
                self.send_response(200)
                self.send_header("Content-Length", str(len(body) + 100))
                self.end_headers()
                self.wfile.write(body)
            elif answer == "nolength":
                self.send_response(200)
                self.end_headers()
                self.wfile.write(body)
            elif answer == "huge":
                self.send_response(200)
                self.send_header("Content-Length", str(1 << 40))
                self.end_headers()
                self.wfile.write(body[:1024])
            elif answer == "slow":
                self.send_response(200)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body[: len(body) // 2])
                self.wfile.flush()
                time.sleep(min(args.lifetime, 30))
            else:
                self.send_response(200)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    with open(args.portfile + ".tmp", "w") as f:
        f.write(str(server.server_address[1]))
    os.rename(args.portfile + ".tmp", args.portfile)
    threading.Timer(args.lifetime, server.shutdown).start()
    server.serve_forever()


if __name__ == "__main__":
    main()
