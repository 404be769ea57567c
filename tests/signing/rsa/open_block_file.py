#!/usr/bin/python3
"""Opens an envelope block file with the openssl command line alone, as an outside check.

  open_block_file.py FILE CERT KEY OUT [--verify]

Cuts the messages by the trailer's length, decodes each from Base64, decrypts it with
`openssl cms -decrypt` (and with --verify checks the signed message inside with
`openssl cms -verify`), and writes the contents in order to OUT.
"""
import base64
import subprocess
import sys


def openssl(*args, data):
    return subprocess.run(["openssl", *args], input=data, capture_output=True, check=True).stdout


def main():
    path, cert, key, out = sys.argv[1:5]
    verify = "--verify" in sys.argv[5:]
    data = open(path, "rb").read()
    length = int(data[-8:].rstrip(b"\0 ").decode("ascii"))
    body = data[:-8]
    with open(out, "wb") as output:
        for at in range(0, len(body), length):
            der = base64.b64decode(body[at:at + length], validate=True)
            content = openssl("cms", "-decrypt", "-binary", "-inform", "DER", "-recip", cert, "-inkey", key,
                              "-provider", "legacy", "-provider", "default", data=der)
            if verify:
                content = openssl("cms", "-verify", "-binary", "-noverify", "-inform", "DER", data=content)
            output.write(content)


if __name__ == "__main__":
    main()
