#!/usr/bin/env python3
"""A real browser against the real service.

Starts, in a fresh temporary folder: the development host and the service (every path under that
folder), a TLS server on 127.0.0.1 with a certificate made here, and a page server on another
port of 127.0.0.1, so that the page's origin is not the host's and the browser really sends its
CORS preflight. Then headless Chromium loads the test page, which drives the page client and
posts each step's outcome back. Fails on any failed or missing step, on a value that did not
reach the TLS server, and on a sanitizer report from either program.
"""
import argparse
import http.server
import json
import os
import re
import secrets
import signal
import socket
import ssl
import subprocess
import sys
import tempfile
import threading
import time
import urllib.error
import urllib.parse
import urllib.request
from pathlib import Path

HERE = Path(__file__).resolve().parent
LOOPBACK = "127.0.0.1"
CHROMIUM_FLAGS = [
    "--headless", "--no-sandbox", "--disable-gpu", "--disable-background-networking",
    "--disable-component-update", "--no-first-run", "--disable-quic", "--disable-sync",
]
EXPECTED_STEPS = [
    "token", "keepalive", "createfromdata", "getdata", "getsealeddata", "createfromsealeddata",
    "storage write and read", "renewed token keeps the session",
    "errors carry their code and name", "protected value the page cannot read",
    "sendrequest places the value",
]
SANITIZER_REPORT = re.compile(r"ERROR: (Address|Leak|Thread)Sanitizer|runtime error:")
STARTUP_WAIT_S = 120
RESULT_WAIT_S = 180
SERVABLE_NAME = re.compile(r"^[A-Za-z0-9_-][A-Za-z0-9._-]*$")


def free_port():
    with socket.socket() as probe:
        probe.bind((LOOPBACK, 0))
        return probe.getsockname()[1]


def make_certificate(folder):
    """A self-signed certificate for 127.0.0.1 and its public key in PEM."""
    key, cert = folder / "server.key", folder / "server.crt"
    subprocess.run(
        ["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
         "-keyout", key, "-out", cert, "-subj", "/CN=127.0.0.1",
         "-addext", "subjectAltName=IP:127.0.0.1",
         "-addext", "basicConstraints=critical,CA:TRUE"],
        check=True, capture_output=True)
    public = subprocess.run(["openssl", "x509", "-in", cert, "-pubkey", "-noout"],
                            check=True, capture_output=True, text=True).stdout
    return key, cert, public


class Receiver(http.server.BaseHTTPRequestHandler):
    """The HTTPS server the page sends to: it records what arrived and never echoes it."""

    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        try:
            document = json.loads(body)
        except ValueError:
            document = None
        self.server.received.append(document)
        ok = (isinstance(document, dict) and document.get("greeting") == "hello"
              and document.get("secret") == self.server.secret)
        reply = json.dumps({"received": ok}).encode()
        self.send_response(200 if ok else 400)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(reply)))
        self.end_headers()
        self.wfile.write(reply)

    def log_message(self, *args):
        pass


class PageServer(http.server.BaseHTTPRequestHandler):
    """Serves the test page and the client files, and takes the page's results."""

    def do_GET(self):
        path = urllib.parse.urlsplit(self.path).path
        if path in ("/", "/page.html"):
            file = HERE / "page.html"
        elif path == "/page.js":
            file = HERE / "page.js"
        elif path.startswith("/web/") and SERVABLE_NAME.match(path[5:]):
            file = self.server.web / path[5:]
        else:
            file = None
        if file is None or not file.is_file():
            self.send_error(404)
            return
        content = file.read_bytes()
        self.send_response(200)
        self.send_header("Content-Type", "text/html" if file.suffix == ".html"
                         else "text/javascript")
        self.send_header("Content-Length", str(len(content)))
        self.end_headers()
        self.wfile.write(content)

    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        self.send_response(204)
        self.end_headers()
        if urllib.parse.urlsplit(self.path).path == "/result":
            self.server.results = json.loads(body)
            self.server.done.set()

    def log_message(self, *args):
        pass


def serve(server):
    thread = threading.Thread(target=server.serve_forever, daemon=True)
    thread.start()
    return server


def wait_until_registered(api, program_exits):
    """Polls until the host forwards to the service (no longer 503)."""
    deadline = time.monotonic() + STARTUP_WAIT_S
    while time.monotonic() < deadline:
        for name, process in program_exits:
            if process.poll() is not None:
                raise RuntimeError(f"{name} ended early with {process.returncode}")
        request = urllib.request.Request(api + "/auth/quolm/security", data=b"{}",
                                         headers={"Content-Type": "text/plain"})
        try:
            with urllib.request.urlopen(request, timeout=5):
                return
        except urllib.error.HTTPError as error:
            if error.code != 503:
                return
        except OSError:
            pass
        time.sleep(0.25)
    raise RuntimeError("the service did not register with the host in time")


def stop(process, wait_s=20):
    if process.poll() is None:
        process.send_signal(signal.SIGTERM)
        try:
            process.wait(wait_s)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--devhost", required=True)
    parser.add_argument("--service", required=True)
    parser.add_argument("--web", required=True)
    parser.add_argument("--chromium", default="/usr/bin/chromium")
    args = parser.parse_args()
    # The service runs in the temporary folder.
    for name in ("devhost", "service", "web"):
        setattr(args, name, str(Path(getattr(args, name)).resolve()))

    if not os.access(args.chromium, os.X_OK):
        print(f"FAILED: no browser at {args.chromium} (scripts/setup installs chromium)")
        return 1

    with tempfile.TemporaryDirectory(prefix="pellan-browser-") as temp:
        root = Path(temp)
        for folder in ("data", "units", "run", "profile"):
            (root / folder).mkdir()
        key, cert, public_key = make_certificate(root)
        secret = "s3cret-" + secrets.token_hex(12)

        environment = dict(os.environ,
                           QUOLM_REGISTRY=str(root / "registry.json"),
                           LOCALAPPDATA=str(root / "data"),
                           QUOLM_UNIT_DIR=str(root / "units"),
                           # The value goes to the server only over a verified chain as well as
                           # the pinned key, so the server's certificate is the trust store.
                           SSL_CERT_FILE=str(cert))

        receiver = http.server.ThreadingHTTPServer((LOOPBACK, 0), Receiver)
        receiver.received, receiver.secret = [], secret
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cert, key)
        receiver.socket = context.wrap_socket(receiver.socket, server_side=True)
        serve(receiver)

        pages = http.server.ThreadingHTTPServer((LOOPBACK, 0), PageServer)
        pages.web, pages.results, pages.done = Path(args.web), None, threading.Event()
        serve(pages)

        api_port = free_port()
        api = f"http://{LOOPBACK}:{api_port}"
        logs = {name: open(root / f"{name}.log", "w+") for name in ("devhost", "service")}
        devhost = subprocess.Popen(
            [args.devhost, "--port", str(api_port), "--socket", str(root / "run" / "host.sock"),
             "--web", args.web],
            env=environment, stdout=logs["devhost"], stderr=subprocess.STDOUT)
        service = None
        browser = None
        failures = []
        try:
            deadline = time.monotonic() + STARTUP_WAIT_S
            while not (root / "units" / "QuolmObrexaService.service").exists():
                if devhost.poll() is not None or time.monotonic() > deadline:
                    raise RuntimeError("the development host did not start")
                time.sleep(0.1)
            service = subprocess.Popen([args.service], env=environment, cwd=root,
                                       stdout=logs["service"], stderr=subprocess.STDOUT)
            wait_until_registered(api, [("pellan-devhost", devhost), ("pellan-service", service)])

            query = urllib.parse.urlencode({
                "api": api,
                "receiver": f"https://{LOOPBACK}:{receiver.server_address[1]}/receive",
                "key": public_key,
                "secret": secret,
            })
            page = f"http://{LOOPBACK}:{pages.server_address[1]}/page.html?{query}"
            browser = subprocess.Popen(
                [args.chromium, *CHROMIUM_FLAGS, f"--user-data-dir={root / 'profile'}", page],
                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
            if not pages.done.wait(RESULT_WAIT_S):
                failures.append("the page posted no results in time")
            for result in pages.results or []:
                print(f"{'ok' if result['ok'] else 'FAILED'}: {result['name']}"
                      + (f"\n    {result['detail']}" if not result["ok"] else ""))
                if not result["ok"]:
                    failures.append(result["name"])
            seen = {result["name"] for result in pages.results or []}
            failures += [f"step not run: {name}" for name in EXPECTED_STEPS if name not in seen]
            arrived = [d for d in receiver.received
                       if isinstance(d, dict) and d.get("secret") == secret]
            if len(arrived) != 1:
                failures.append(f"the value reached the TLS server {len(arrived)} times")
            # Read through a handle of its own: the host still writes to the shared one.
            host_log = (root / "devhost.log").read_text()
            if not re.search(r"^OPTIONS /quolm/security/\S+ 200$", host_log, re.M):
                failures.append("the browser sent no preflight that the service allowed")
        except Exception as error:  # reported like a failed step, with the programs' output
            failures.append(str(error))
        finally:
            if browser is not None:
                os.killpg(browser.pid, signal.SIGTERM)
                browser.wait()
            for process in (service, devhost):
                if process is not None:
                    stop(process)
            receiver.shutdown()
            pages.shutdown()

        for name, log in logs.items():
            log.close()
            text = (root / f"{name}.log").read_text()
            if SANITIZER_REPORT.search(text):
                failures.append(f"sanitizer report from {name}")
            if failures:
                print(f"--- {name} output\n{text}")

        if failures:
            print("FAILED: " + "; ".join(failures))
            return 1
        print(f"browser test: {len(EXPECTED_STEPS)} steps passed")
        return 0


if __name__ == "__main__":
    sys.exit(main())
