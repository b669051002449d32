"""A push service for tests: HTTP, or HTTPS with --cert and --key, on 127.0.0.1.

Prints "READY <port>" when it listens, then one JSON object per line for each request it
gets: {"method", "path", "headers" (name: value, names as sent), "body" (text)}. It answers
each with --status and --answer, after --delay seconds. It stops by itself when its standard
input closes or after --lifetime seconds.
"""

import argparse
import http.server
import json
import ssl
import sys
import threading
import time


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--status", type=int, default=200)
    parser.add_argument("--answer", default='{"id":"abc123"}')
    parser.add_argument("--delay", type=float, default=0.0)
    parser.add_argument("--lifetime", type=float, default=60.0)
    options = parser.parse_args()
    lock = threading.Lock()

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def do_POST(self):
            length = int(self.headers.get("Content-Length", "0"))
            body = self.rfile.read(length).decode("utf-8", "replace")
            with lock:
                sys.stdout.write(json.dumps({
                    "method": self.command, "path": self.path,
                    "headers": {name: value for name, value in self.headers.items()},
                    "body": body}) + "\n")
                sys.stdout.flush()
            time.sleep(options.delay)
            answer = options.answer.encode()
            try:
                self.send_response(options.status)
                self.send_header("Content-Type", "application/json")
                self.send_header("Content-Length", str(len(answer)))
                self.send_header("Connection", "close")
                self.end_headers()
                self.wfile.write(answer)
            except OSError:
                pass  # the client gave up waiting

        do_GET = do_POST

        def log_message(self, *arguments):
            pass

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    if options.cert:
        context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        context.load_cert_chain(options.cert, options.key)
        server.socket = context.wrap_socket(server.socket, server_side=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    sys.stdout.write("READY %d\n" % server.server_address[1])
    sys.stdout.flush()

    def wait_for_stdin():
        sys.stdin.buffer.read()

    watcher = threading.Thread(target=wait_for_stdin, daemon=True)
    watcher.start()
    watcher.join(options.lifetime)
    server.shutdown()


if __name__ == "__main__":
    main()
