#!/usr/bin/env python3
"""Writes the request bodies of scripts/bench-long-requests.sh: for one command path and one size, a JSON
body of about that many bytes whose data is valid for the command where the benchmark can make it so.

Usage: bench-page-data.py PATH SIZE SESSION FIXTURES OUT
FIXTURES is a folder with signer.der and ca.der (the container key's certificate and its authority),
cms.der (an attached SignedData by that signer), cert_id (the certificate's id in the key store, hex),
store_id (the key store's id), public_key (the key's public key as "/key/public/get" answers it) and, for "/xml/verifySign", signed.<SIZE>.xml (a document "/key/xmlSign" signed). Prints the number of
items, signers or certificates the body holds."""
import base64
import json
import os
import sys


def tlv(tag, content):
    n = len(content)
    if n < 0x80:
        length = bytes([n])
    else:
        b = n.to_bytes((n.bit_length() + 7) // 8, "big")
        length = bytes([0x80 | len(b)]) + b
    return bytes([tag]) + length + content


def read_tlv(data, at):
    """(tag, start of content, end of content) of the element at `at`."""
    tag = data[at]
    n = data[at + 1]
    at += 2
    if n & 0x80:
        count = n & 0x7F
        n = int.from_bytes(data[at:at + count], "big")
        at += count
    return tag, at, at + n


def children(data, start, end):
    out = []
    while start < end:
        tag, c, e = read_tlv(data, start)
        out.append((tag, start, e))
        start = e
    return out


def many_signers(cms, size):
    """The SignedData with its one SignerInfo repeated until the message is `size` bytes: each copy is
    the signer's own valid signature over the same content."""
    _, c, e = read_tlv(cms, 0)                      # ContentInfo
    oid, explicit = children(cms, c, e)
    _, c, e = read_tlv(cms, explicit[1])            # [0]
    _, c, e = read_tlv(cms, c)                      # SignedData
    parts = children(cms, c, e)
    infos = parts[-1]
    assert cms[infos[1]] == 0x31, "SignerInfos is the last element"
    _, ic, ie = read_tlv(cms, infos[1])
    one = cms[ic:ie]
    head = b"".join(cms[s:x] for _, s, x in parts[:-1])
    count = max(1, (size - len(head) - 64) // len(one))
    signed = tlv(0x30, head + tlv(0x31, one * count))
    return tlv(0x30, cms[oid[1]:oid[2]] + tlv(0xA0, signed)), count


def hexed(data):
    return data.hex()


def xml_document(size):
    """A payment register of `size` bytes with an enveloped-signature template over the whole document."""
    gost = "urn:ietf:params:xml:ns:cpxmlsec:algorithms:gostr34112012-256"
    template = ('<ds:Signature xmlns:ds="http://www.w3.org/2000/09/xmldsig#"><ds:SignedInfo>'
                '<ds:CanonicalizationMethod Algorithm="http://www.w3.org/2001/10/xml-exc-c14n#"/>'
                '<ds:Reference URI=""><ds:Transforms><ds:Transform '
                'Algorithm="http://www.w3.org/2000/09/xmldsig#enveloped-signature"/></ds:Transforms>'
                '<ds:DigestMethod Algorithm="%s"/><ds:DigestValue/></ds:Reference></ds:SignedInfo>'
                '<ds:SignatureValue/></ds:Signature>' % gost)
    rows, total, i = [], 0, 0
    budget = size - len(template) - 64
    while total < budget:
        row = '<payment n="%d"><payee>Payee %d</payee><amount>%d.00</amount></payment>\n' % (i, i, i % 9973)
        rows.append(row)
        total += len(row)
        i += 1
    return ('<?xml version="1.0"?>\n<register>\n' + "".join(rows) + template + "\n</register>\n").encode(), i


def main():
    path, size, session, fixtures, out = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4], sys.argv[5]
    read = lambda name: open(os.path.join(fixtures, name), "rb").read()
    signer, ca = read("signer.der"), read("ca.der")
    cert_id = read("cert_id").decode().strip()
    public_key = read("public_key").decode().strip()
    # the store and certificate that "/x509/sign" and "/x509/authenticate" name
    store = {"keyStoreType": 2, "keyStoreId": read("store_id").decode().strip(), "certId": cert_id}
    # the data fields carry hexadecimal text, twice the bytes: half the size in bytes fills the body
    half = size // 2
    count = 1
    if path == "/digest":
        params = {"algorithmOid": "1.2.643.7.1.1.2.2", "cryptoType": "cryptopro", "data": hexed(os.urandom(half))}
    elif path == "/digest/update":
        params = {"data": hexed(os.urandom(half))}
    elif path == "/key/sign":
        params = {"dataForSign": hexed(os.urandom(half)), "attached": True, "signedAttributes": {}}
    elif path in ("/key/groupsign", "/x509/sign"):
        # items of 1 KiB, each signed into a CMS of its own
        item = 1024
        count = max(1, size // (2 * item + 60))
        params = {"groupDataForSign": [{"dataForSign": hexed(os.urandom(item)), "attached": False,
                                        "signedAttributes": {}} for _ in range(count)]}
        if path == "/x509/sign":
            params.update(store)
    elif path == "/key/rawSign":
        # items of 256 bytes, each signed raw
        item = 256
        count = max(1, size // (2 * item + 3))
        params = {"groupDataForSign": [hexed(os.urandom(item)) for _ in range(count)]}
    elif path in ("/sign/verify", "/pkcs7/parse"):
        cms, count = many_signers(read("cms.der"), half)
        params = ({"signature": hexed(cms), "cryptoType": "cryptopro", "publicKey": public_key} if path == "/sign/verify"
                  else {"cmsSign": hexed(cms)})
    elif path == "/certificate/verify":
        # the signer's chain; half the bytes distinct trusted certificates (the signer's with other
        # signature bytes: each one an object to make and a certificate to read), half copies of the
        # authority's revocation list (each a signature to check)
        crl = read("ca.crl.der")
        certificates = max(1, (half // 2) // len(signer))
        lists = max(1, (half // 2) // len(crl))
        others = [signer[:-2] + bytes([i >> 8 & 0xFF, i & 0xFF]) for i in range(certificates)]
        count = certificates + lists
        params = {"certificateChain": [hexed(signer)], "trustedCertificates": [hexed(c) for c in others] + [hexed(ca)],
                  "crls": [hexed(crl)] * lists}
    elif path == "/key/xmlSign":
        document, count = xml_document(half)
        params = {"dataForXmlSign": hexed(document), "certId": cert_id}
    elif path == "/xml/verifySign":
        document = read("signed.%d.xml" % size)
        count = document.count(b"<payment ")
        params = {"signedXml": hexed(document), "cryptoType": "cryptopro"}
    elif path == "/x509/encrypt":
        # items of 1 KiB for the signer's certificate (base64url, as the command reads by default)
        item = 1024
        b64 = lambda b: base64.urlsafe_b64encode(b).decode()
        count = max(1, size // (len(b64(bytes(item))) + 3))
        params = {"x509List": [b64(signer)], "dataForEncrypt": [b64(os.urandom(item)) for _ in range(count)],
                  "cryptoType": "cryptopro"}
    elif path == "/x509/authenticate":
        params = dict(store, challenge=hexed(os.urandom(half)))
    elif path == "/certificate/parse":
        # the certificate followed by filler: read as far as its own end, the rest refused
        params = {"x509": hexed(signer + os.urandom(half - len(signer)))}
    elif path in ("/pkcs10/parse", "/pkcs10/verify", "/certificate/createSelfSigned"):
        params = {"certificateRequest": hexed(os.urandom(half))}
    elif path == "/key/pkcs10/sign":
        params = {"certificateRequestInfo": hexed(os.urandom(half))}
    elif path == "/x509/decrypt":
        # copies of messages enveloped for the key's certificate (base64url, one per line)
        envelopes = read("envelopes").decode().split()
        count = max(1, size // (len(envelopes[0]) + 3))
        params = {"dataForDecrypt": [envelopes[i % len(envelopes)] for i in range(count)],
                  "cryptoType": "cryptopro"}
    else:
        sys.exit("bench-page-data: no body for " + path)
    with open(out, "w") as body:
        json.dump({"sessionId": session, "params": params}, body, separators=(",", ":"))
    print(count)


main()
