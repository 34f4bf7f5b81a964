#!/usr/bin/env python3
"""A page's request whose body arrives slowly: POST PATH with an Origin header and a Content-Length,
then CHUNK bytes of the body every INTERVAL seconds until all are sent. What happened is written to
REPORT, one line, replaced as things change: "sending", "answered STATUS SECONDS" once the server
answers (early or after the body), or "closed SECONDS" when it closes the connection without an answer.
Usage: slow_body.py HOST PORT CAFILE ORIGIN PATH LENGTH CHUNK INTERVAL REPORT"""
import os
import select
import socket
import ssl
import sys
import time

host, port, cafile, origin, path = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4], sys.argv[5]
length, chunk, interval, report = int(sys.argv[6]), int(sys.argv[7]), float(sys.argv[8]), sys.argv[9]
started = time.monotonic()


def say(text):
    with open(report + ".new", "w") as out:
        out.write(text + "\n")
    os.replace(report + ".new", report)


context = ssl.create_default_context(cafile=cafile)
connection = context.wrap_socket(socket.create_connection(("127.0.0.1", port)), server_hostname=host)
head = ("POST %s HTTP/1.1\r\nHost: %s:%d\r\nOrigin: %s\r\nContent-Type: application/json\r\n"
        "Content-Length: %d\r\n\r\n" % (path, host, port, origin, length))
connection.sendall(head.encode())
say("sending")
sent = 0
answer = b""
while True:
    readable, _, _ = select.select([connection], [], [], interval if sent < length else 60)
    if readable:
        # what makes the socket readable may be no answer yet (a TLS session ticket)
        connection.settimeout(0.05)
        try:
            data = connection.recv(65536)
        except (socket.timeout, ssl.SSLWantReadError):
            continue
        except (ssl.SSLError, OSError):
            data = b""
        finally:
            connection.settimeout(30)
        if not data:
            say("closed %.1f" % (time.monotonic() - started))
            break
        answer += data
        if b"\r\n" in answer:
            say("answered %s %.1f" % (answer.split(b" ")[1].decode(), time.monotonic() - started))
            break
    elif sent < length:
        piece = min(chunk, length - sent)
        try:
            connection.sendall(b"0" * piece)
        except (ssl.SSLError, OSError):
            say("closed %.1f" % (time.monotonic() - started))
            break
        sent += piece
# the connection stays open until the test ends this process
time.sleep(3600)
