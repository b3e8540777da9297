#!/usr/bin/python3
"""Test-only code-signing certificates, made with openssl for each build or run
(nothing secret is committed):

  root.pem                 a test root, to be trusted in a Wine prefix
  microsoft.pem/.key       "Microsoft Corporation" (CN and O), issued by the root
  other.pem/.key           another subject, issued by the root
  stray-root.pem           a root nobody trusts, and
  stray-microsoft.pem/.key "Microsoft Corporation" issued by it
  publisher.p12            the publisher ("Nerova Group") as PKCS#12, locked with
  password.txt             this password (a file, as the build takes it)
  wrong-password.txt       another password
  expired.p12              the publisher's key with a certificate that has expired

    codesign_pki.py <folder>
"""
import os
import secrets
import subprocess
import sys
from pathlib import Path

CODE_SIGNING = ("basicConstraints=critical,CA:FALSE\nkeyUsage=critical,digitalSignature\n"
                "extendedKeyUsage=codeSigning\nsubjectKeyIdentifier=hash\n"
                "authorityKeyIdentifier=keyid\n")
KEY = ("-newkey", "rsa:2048", "-nodes")


def openssl(folder, *args):
    result = subprocess.run(["openssl", *args], cwd=folder, capture_output=True, text=True)
    if result.returncode != 0:
        raise SystemExit(f"openssl {args[0]} failed: {result.stderr.strip()}")


def root(folder, name, subject):
    openssl(folder, "req", "-x509", *KEY, "-keyout", name + ".key", "-out", name + ".pem",
            "-days", "30", "-subj", subject, "-addext", "basicConstraints=critical,CA:TRUE",
            "-addext", "keyUsage=critical,keyCertSign,cRLSign",
            "-addext", "subjectKeyIdentifier=hash")


def leaf(folder, name, subject, issuer):
    (folder / "leaf.ext").write_text(CODE_SIGNING)
    openssl(folder, "req", *KEY, "-keyout", name + ".key", "-out", name + ".csr", "-subj", subject)
    openssl(folder, "x509", "-req", "-in", name + ".csr", "-CA", issuer + ".pem", "-CAkey",
            issuer + ".key", "-set_serial", "0x" + secrets.token_hex(8), "-days", "30",
            "-extfile", "leaf.ext", "-out", name + ".pem")


def expired_leaf(folder, name, subject, issuer):
    """A certificate whose validity ended in the past: `openssl ca` is the
    command that takes explicit dates."""
    (folder / "ca-db.txt").write_text("")
    (folder / "ca.cnf").write_text(
        "[ca]\ndefault_ca=test\n[test]\ndatabase=ca-db.txt\nnew_certs_dir=.\n"
        f"certificate={issuer}.pem\nprivate_key={issuer}.key\ndefault_md=sha256\n"
        "policy=anything\nunique_subject=no\nrand_serial=yes\nx509_extensions=leaf\n"
        "[anything]\ncommonName=supplied\norganizationName=optional\n"
        "[leaf]\n" + CODE_SIGNING)
    openssl(folder, "req", *KEY, "-keyout", name + ".key", "-out", name + ".csr", "-subj", subject)
    openssl(folder, "ca", "-batch", "-config", "ca.cnf", "-in", name + ".csr", "-out", name + ".pem",
            "-startdate", "20200101000000Z", "-enddate", "20200201000000Z", "-notext")


def pkcs12(folder, name, certificate, chain, password_file):
    openssl(folder, "pkcs12", "-export", "-inkey", certificate + ".key", "-in", certificate + ".pem",
            "-certfile", chain + ".pem", "-passout", "file:" + password_file, "-out", name + ".p12")


def make(folder):
    folder = Path(folder)
    folder.mkdir(parents=True, exist_ok=True)
    os.chmod(folder, 0o700)
    root(folder, "root", "/O=Nerova tests/CN=Nerova Test Code Signing Root")
    leaf(folder, "microsoft", "/O=Microsoft Corporation/CN=Microsoft Corporation", "root")
    leaf(folder, "other", "/O=Contoso/CN=Contoso Tools", "root")
    root(folder, "stray-root", "/O=Nobody/CN=Untrusted Code Signing Root")
    leaf(folder, "stray-microsoft", "/O=Microsoft Corporation/CN=Microsoft Corporation",
         "stray-root")
    leaf(folder, "publisher", "/O=Nerova Group/CN=Nerova Group", "root")
    expired_leaf(folder, "expired", "/O=Nerova Group/CN=Nerova Group", "root")
    (folder / "password.txt").write_text(secrets.token_urlsafe(12) + "\n")
    (folder / "wrong-password.txt").write_text(secrets.token_urlsafe(12) + "\n")
    pkcs12(folder, "publisher", "publisher", "root", "password.txt")
    pkcs12(folder, "expired", "expired", "root", "password.txt")
    for secret in folder.glob("*.key"):
        os.chmod(secret, 0o600)


if __name__ == "__main__":
    make(sys.argv[1])
