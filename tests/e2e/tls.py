"""A throw-away certificate authority and one server certificate, made with
the openssl command at run time; nothing secret is ever stored in the
repository, and every run trusts only its own CA."""

import os
import secrets
import subprocess


def _openssl(*args, cwd):
    result = subprocess.run(["openssl", *args], cwd=cwd, capture_output=True, text=True, timeout=60)
    if result.returncode != 0:
        raise RuntimeError(f"openssl {args[0]} failed: {result.stderr.strip()}")


def make_test_pki(folder, names):
    """Returns (CA certificate, server certificate, server key) paths; the
    server certificate carries every name in `names` plus 127.0.0.1."""
    tag = secrets.token_hex(4)
    curve = ("-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes")
    _openssl("req", "-x509", *curve, "-keyout", "ca.key", "-out", "ca.crt", "-days", "2",
             "-subj", f"/O=Nerova hermetic runs/CN=Test CA {tag}",
             "-addext", "basicConstraints=critical,CA:TRUE",
             "-addext", "keyUsage=critical,keyCertSign,cRLSign",
             "-addext", "subjectKeyIdentifier=hash", cwd=folder)
    _openssl("req", "-new", *curve, "-keyout", "server.key", "-out", "server.csr",
             "-subj", f"/CN={names[0]}", cwd=folder)
    san = ",".join([f"DNS:{n}" for n in names] + ["DNS:localhost", "IP:127.0.0.1"])
    with open(os.path.join(folder, "server.ext"), "w") as f:
        f.write("basicConstraints=critical,CA:FALSE\n"
                "keyUsage=critical,digitalSignature\n"
                "extendedKeyUsage=serverAuth\n"
                f"subjectAltName={san}\n"
                "subjectKeyIdentifier=hash\n"
                "authorityKeyIdentifier=keyid\n")
    _openssl("x509", "-req", "-in", "server.csr", "-CA", "ca.crt", "-CAkey", "ca.key",
             "-set_serial", "0x" + secrets.token_hex(8), "-days", "2",
             "-extfile", "server.ext", "-out", "server.crt", cwd=folder)
    for secret in ("ca.key", "server.key"):
        os.chmod(os.path.join(folder, secret), 0o600)
    return tuple(os.path.join(folder, f) for f in ("ca.crt", "server.crt", "server.key"))
