#!/usr/bin/env python3
"""Publish a release of Nerova Vault: sign the package with the publisher's
minisign key and write the update manifest the program asks for.

    scripts/release.py --installer "build-windows/Nerova Vault-0.2.0-setup.exe" \\
        --version 0.2.0 --notes "Faster start-up" --secret-key ~/.minisign/nerova.key \\
        --base-url https://vault.nerova.group/releases --out release-0.2.0

The package is the Windows installer (NSIS) or the Debian package
(build/nerova-vault_<version>_amd64.deb); each platform has a manifest of its
own. Writes into --out:
  <package file name>              the package, to be served under --base-url
  <package file name>.minisig      its minisign signature
  nerova-vault-windows.json        the manifest (platforms.windows-x86_64-nsis), or
  nerova-vault-linux.json          (platforms.linux-x86_64-deb), to be served at the
                                   update endpoint (--endpoint, for a build configured
                                   with another NEROVA_UPDATE_ENDPOINT)

A Windows installer must carry an Authenticode signature (the build makes
one when NEROVA_AUTHENTICODE_PFX is set): Windows warns before it runs an
unsigned installer from the internet. An unsigned one is refused unless
--allow-unsigned is given (test releases). The Debian package has no such
signature; its minisign signature is all the program checks.

The signature is made by the real `minisign` tool (it asks for the key's
password on the terminal when the key has one). Its trusted comment starts
with the field version:<version>, which the program requires to match the
manifest's version exactly. Nothing is uploaded: copy the installer first,
then the manifest, so no program is offered a package that is not there yet.
"""

import argparse
import base64
import datetime
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import urllib.parse

# Per package kind: how its file begins, the build's update endpoint
# (cmake/Deployment.cmake; the manifest file is named after its last path
# segment) and the platform key the packaged program looks for first.
KINDS = {
    "nsis": (b"MZ", "https://vault.nerova.group/nerova-vault-windows.json", "windows-x86_64-nsis"),
    "deb": (b"!<arch>\ndebian-binary", "https://vault.nerova.group/nerova-vault-linux.json",
            "linux-x86_64-deb"),
}
SEMVER = re.compile(
    r"^(0|[1-9]\d*)\.(0|[1-9]\d*)\.(0|[1-9]\d*)"
    r"(?:-((?:0|[1-9]\d*|\d*[a-zA-Z-][0-9a-zA-Z-]*)(?:\.(?:0|[1-9]\d*|\d*[a-zA-Z-][0-9a-zA-Z-]*))*))?"
    r"(?:\+([0-9a-zA-Z-]+(?:\.[0-9a-zA-Z-]+)*))?$")


class ReleaseError(Exception):
    pass


def canonical_version(text):
    """The version as the program writes it: leading lower-case v removed,
    SemVer 2.0.0 required."""
    version = text.lstrip("v")
    if not SEMVER.match(version):
        raise ReleaseError(f"{text!r} is not a semantic version (SemVer 2.0.0)")
    return version


def rfc3339(moment):
    return moment.astimezone(datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ")


def package_url(base_url, file_name):
    parts = urllib.parse.urlsplit(base_url)
    if parts.scheme != "https" or not parts.netloc:
        raise ReleaseError(f"--base-url must be an absolute https URL, not {base_url!r}")
    return base_url.rstrip("/") + "/" + urllib.parse.quote(file_name)


def package_kind(path):
    """"nsis" or "deb", from the file's first bytes."""
    with open(path, "rb") as f:
        head = f.read(32)
    for kind, (magic, _, _) in KINDS.items():
        if head.startswith(magic):
            return kind
    raise ReleaseError(f"{path} is neither a Windows executable nor a Debian package "
                       "(the program installs only those)")


def has_authenticode_signature(path):
    """Whether the PE file carries an Authenticode signature: a certificate
    table (data directory 4) inside the file whose first entry is PKCS#7
    signed data. Whether the signature verifies is osslsigncode's (or
    Windows') business; this only tells signed files from unsigned ones."""
    with open(path, "rb") as f:
        data = f.read()

    def number(offset, size):
        if offset < 0 or offset + size > len(data):
            raise ReleaseError(f"{path} is not a well-formed Windows executable")
        return int.from_bytes(data[offset:offset + size], "little")
    pe = number(0x3C, 4)
    if data[pe:pe + 4] != b"PE\0\0":
        raise ReleaseError(f"{path} is not a well-formed Windows executable")
    optional = pe + 24
    directories = {0x10B: optional + 96, 0x20B: optional + 112}.get(number(optional, 2))
    if directories is None:
        raise ReleaseError(f"{path} is not a well-formed Windows executable")
    if number(optional + (92 if directories == optional + 96 else 108), 4) <= 4:
        return False  # NumberOfRvaAndSizes leaves out the certificate table
    table, size = number(directories + 32, 4), number(directories + 36, 4)
    if table == 0 or size < 8 or table + size > len(data):
        return False
    # WIN_CERTIFICATE: dwLength, wRevision 0x0200, wCertificateType 2 (PKCS_SIGNED_DATA)
    return (8 < number(table, 4) <= size and number(table + 4, 2) == 0x0200
            and number(table + 6, 2) == 0x0002)


def sign(installer, secret_key, version, file_name, signature_path, public_key=None):
    """Sign with minisign; returns the signature file's text. With
    `public_key`, the signature is checked by minisign as well."""
    trusted = f"version:{version}\tfile:{file_name}"
    result = subprocess.run(["minisign", "-S", "-s", secret_key, "-m", installer,
                             "-x", signature_path, "-t", trusted])
    if result.returncode != 0:
        raise ReleaseError(f"minisign could not sign {installer} (status {result.returncode})")
    if public_key:
        check = subprocess.run(["minisign", "-V", "-p", public_key, "-m", installer,
                                "-x", signature_path, "-q"])
        if check.returncode != 0:
            raise ReleaseError(f"the signature does not verify with {public_key}")
    with open(signature_path, "rb") as f:
        return f.read()


def manifest(platform_key, version, notes, pub_date, url, signature_file):
    entry = {"url": url, "signature": base64.b64encode(signature_file).decode("ascii")}
    return {"version": version, "notes": notes, "pub_date": pub_date,
            "platforms": {platform_key: entry}}


def parse_args(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--installer", required=True,
                        help="the package to release: the NSIS installer or the .deb")
    parser.add_argument("--version", required=True, help="the release's version (semantic version)")
    notes = parser.add_mutually_exclusive_group()
    notes.add_argument("--notes", default="", help="release notes")
    notes.add_argument("--notes-file", help="file holding the release notes (UTF-8)")
    parser.add_argument("--secret-key", required=True, help="the publisher's minisign secret key")
    parser.add_argument("--public-key", help="check the new signature with this public key")
    parser.add_argument("--base-url", required=True,
                        help="https URL of the folder the package will be served from")
    parser.add_argument("--out", required=True, help="folder to write the release into")
    parser.add_argument("--endpoint",
                        help="the build's update endpoint (default: the production one of "
                             "the package's platform)")
    parser.add_argument("--pub-date", help="publication time, RFC 3339 (default: now)")
    parser.add_argument("--allow-unsigned", action="store_true",
                        help="release a Windows installer without an Authenticode signature "
                             "(test releases only)")
    return parser.parse_args(argv)


def release(args):
    version = canonical_version(args.version)
    kind = package_kind(args.installer)
    if kind == "nsis" and not has_authenticode_signature(args.installer):
        if not args.allow_unsigned:
            raise ReleaseError(f"{args.installer} carries no Authenticode signature: build it with "
                               "NEROVA_AUTHENTICODE_PFX set (README, \"Publishing an update\"), "
                               "or pass --allow-unsigned for a test release")
        print(f"release: warning: {args.installer} is not Authenticode-signed", file=sys.stderr)
    _, default_endpoint, platform_key = KINDS[kind]
    endpoint = args.endpoint or default_endpoint
    file_name = os.path.basename(args.installer)
    # "Nerova Vault-0.2.0-setup.exe", "nerova-vault_0.2.0_amd64.deb" (Debian
    # writes a pre-release's hyphen as a tilde).
    named = (f"-{version}-" in file_name if kind == "nsis"
             else f"_{version.replace('-', '~')}_" in file_name)
    if not named:
        print(f"release: warning: the file name {file_name!r} does not name version {version}",
              file=sys.stderr)
    url = package_url(args.base_url, file_name)
    if args.pub_date:
        try:
            moment = datetime.datetime.fromisoformat(args.pub_date.replace("Z", "+00:00"))
        except ValueError as error:
            raise ReleaseError(f"--pub-date: {error}") from None
        if moment.tzinfo is None:
            raise ReleaseError("--pub-date needs a time zone offset (RFC 3339), e.g. Z")
        pub_date = rfc3339(moment)
    else:
        pub_date = rfc3339(datetime.datetime.now(datetime.timezone.utc))
    notes = args.notes
    if args.notes_file:
        with open(args.notes_file, encoding="utf-8") as f:
            notes = f.read()

    os.makedirs(args.out, exist_ok=True)
    published = os.path.join(args.out, file_name)
    if os.path.abspath(published) != os.path.abspath(args.installer):
        shutil.copyfile(args.installer, published)
    signature = sign(published, args.secret_key, version, file_name, published + ".minisig",
                     args.public_key)
    document = manifest(platform_key, version, notes, pub_date, url, signature)
    manifest_name = urllib.parse.unquote(urllib.parse.urlsplit(endpoint).path.rsplit("/", 1)[-1])
    if not manifest_name:
        raise ReleaseError(f"--endpoint {endpoint!r} names no file")
    target = os.path.join(args.out, manifest_name)
    # Written beside and renamed, so a reader never sees half a manifest.
    with tempfile.NamedTemporaryFile("w", encoding="utf-8", dir=args.out, delete=False) as f:
        json.dump(document, f, indent=2, ensure_ascii=False)
        f.write("\n")
    os.chmod(f.name, 0o644)
    os.replace(f.name, target)
    print(f"release: {published}\nrelease: {published}.minisig\nrelease: {target}")
    print(f"release: serve the package at {url}, then the manifest at {endpoint}")
    return 0


def main(argv=None):
    try:
        return release(parse_args(argv))
    except (ReleaseError, OSError) as error:
        print(f"release: error: {error}", file=sys.stderr)
        return 1


if __name__ == "__main__":
    sys.exit(main())
