#!/usr/bin/python3
"""PyKCS11 drives the module's software slot as an external client: a session handle kept after a
slot scan or a re-initialisation closed its session must reach no session opened later, whoever holds it; a digest
started in the new session comes out as the digest of its own data."""
import hashlib
import sys
import threading

import PyKCS11
from PyKCS11.LowLevel import CKR_SESSION_HANDLE_INVALID

SHA256 = PyKCS11.Mechanism(PyKCS11.CKM_SHA256, None)


def expect_invalid(call, what):
    try:
        call()
    except PyKCS11.PyKCS11Error as e:
        if e.value == CKR_SESSION_HANDLE_INVALID:
            return
        sys.exit(f"FAIL {what}: {e}")
    sys.exit(f"FAIL {what}: a closed session's handle was accepted")


def stale_handle_after_scan(lib):
    lib.getSlotList()
    a = lib.openSession(0, PyKCS11.CKF_SERIAL_SESSION)
    digest_a = a.digestSession(SHA256)
    lib.getSlotList()  # another caller's scan closes the software slot's sessions
    b = lib.openSession(0, PyKCS11.CKF_SERIAL_SESSION)
    if a.session.value() == b.session.value():
        sys.exit("FAIL the new session got the closed session's handle")
    digest_b = b.digestSession(SHA256)
    expect_invalid(lambda: digest_a.update(b"evil"), "update through the stale handle")
    digest_b.update(b"abc")
    got = bytes(digest_b.final())
    if got != hashlib.sha256(b"abc").digest():
        sys.exit(f"FAIL the new session's digest is {got.hex()}")
    b.closeSession()
    print("ok   stale handle after a slot scan")


def stale_handle_after_reinitialisation(lib):
    lib.getSlotList()
    a = lib.openSession(0, PyKCS11.CKF_SERIAL_SESSION)
    kept = a.session.value()
    digest_a = a.digestSession(SHA256)
    # Another part of the process finalises and initialises the module again.
    if lib.lib.C_Finalize() != 0 or lib.lib.C_Initialize() != 0:
        sys.exit("FAIL the module did not initialise again")
    lib.getSlotList()
    # As many new sessions as handles were given out before: none may get the kept one.
    opened = [lib.openSession(0, PyKCS11.CKF_SERIAL_SESSION) for _ in range(kept + 1)]
    if any(s.session.value() == kept for s in opened):
        sys.exit("FAIL a new session got the handle of a session of the earlier initialisation")
    b = opened[-1]
    digest_b = b.digestSession(SHA256)
    expect_invalid(lambda: digest_a.update(b"evil"), "update through a handle of the earlier initialisation")
    digest_b.update(b"abc")
    if bytes(digest_b.final()) != hashlib.sha256(b"abc").digest():
        sys.exit("FAIL the new session's digest")
    for session in opened:
        session.closeSession()
    print("ok   stale handle after a re-initialisation")


def hashing_against_scanning(lib, threads=4, rounds=300):
    wrong = []
    stop = threading.Event()

    def hasher(n):
        for i in range(rounds):
            data = f"thread {n} message {i}".encode()
            for _ in range(100):
                try:
                    s = lib.openSession(0, PyKCS11.CKF_SERIAL_SESSION)
                    got = bytes(s.digest(data, SHA256))
                    break
                except PyKCS11.PyKCS11Error as e:
                    if e.value != CKR_SESSION_HANDLE_INVALID:
                        wrong.append(f"thread {n}: {e}")
                        return
            else:
                wrong.append(f"thread {n}: no digest in 100 attempts")
                return
            if got != hashlib.sha256(data).digest():
                wrong.append(f"thread {n} message {i}: {got.hex()}")

    def scanner():
        while not stop.is_set():
            lib.getSlotList()

    scan = threading.Thread(target=scanner)
    scan.start()
    workers = [threading.Thread(target=hasher, args=(n,)) for n in range(threads)]
    for w in workers:
        w.start()
    for w in workers:
        w.join()
    stop.set()
    scan.join()
    if wrong:
        sys.exit("FAIL " + "; ".join(wrong[:5]))
    print("ok   hashing threads against a scanning thread")


def main():
    lib = PyKCS11.PyKCS11Lib()
    lib.load(sys.argv[1])
    stale_handle_after_scan(lib)
    stale_handle_after_reinitialisation(lib)
    hashing_against_scanning(lib)


if __name__ == "__main__":
    main()
