#!/usr/bin/env python3
"""Publish a Windows release of Nerova Vault: sign the installer with the
publisher's minisign key and write the update manifest the program asks for.

    scripts/release.py --installer "build-windows/Nerova Vault-0.2.0-setup.exe" \\
        --version 0.2.0 --notes "Faster start-up" --secret-key ~/.minisign/nerova.key \\
        --base-url https://vault.nerova.group/releases --out release-0.2.0

writes into --out:
  <installer file name>            the installer, to be served under --base-url
  <installer file name>.minisig    its minisign signature
  nerova-vault-windows.json        the manifest, to be served at the update endpoint
                                   (--endpoint, for a build configured with another
                                   NEROVA_UPDATE_ENDPOINT)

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

# The Windows build's update endpoint (cmake/Deployment.cmake); the manifest
# file is named after its last path segment.
ENDPOINT = "https://vault.nerova.group/nerova-vault-windows.json"
# The platform key the NSIS-packaged Windows program looks for first.
PLATFORM_KEY = "windows-x86_64-nsis"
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


def check_installer(path):
    with open(path, "rb") as f:
        head = f.read(2)
    if head != b"MZ":
        raise ReleaseError(f"{path} is not a Windows executable (the program installs only those)")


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


def manifest(version, notes, pub_date, url, signature_file):
    entry = {"url": url, "signature": base64.b64encode(signature_file).decode("ascii")}
    return {"version": version, "notes": notes, "pub_date": pub_date,
            "platforms": {PLATFORM_KEY: entry}}


def parse_args(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--installer", required=True, help="the NSIS installer to release")
    parser.add_argument("--version", required=True, help="the release's version (semantic version)")
    notes = parser.add_mutually_exclusive_group()
    notes.add_argument("--notes", default="", help="release notes")
    notes.add_argument("--notes-file", help="file holding the release notes (UTF-8)")
    parser.add_argument("--secret-key", required=True, help="the publisher's minisign secret key")
    parser.add_argument("--public-key", help="check the new signature with this public key")
    parser.add_argument("--base-url", required=True,
                        help="https URL of the folder the installer will be served from")
    parser.add_argument("--out", required=True, help="folder to write the release into")
    parser.add_argument("--endpoint", default=ENDPOINT,
                        help=f"the build's update endpoint (default {ENDPOINT})")
    parser.add_argument("--pub-date", help="publication time, RFC 3339 (default: now)")
    return parser.parse_args(argv)


def release(args):
    version = canonical_version(args.version)
    check_installer(args.installer)
    file_name = os.path.basename(args.installer)
    if f"-{version}-" not in file_name:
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
    document = manifest(version, notes, pub_date, url, signature)
    manifest_name = urllib.parse.unquote(urllib.parse.urlsplit(args.endpoint).path.rsplit("/", 1)[-1])
    if not manifest_name:
        raise ReleaseError(f"--endpoint {args.endpoint!r} names no file")
    target = os.path.join(args.out, manifest_name)
    # Written beside and renamed, so a reader never sees half a manifest.
    with tempfile.NamedTemporaryFile("w", encoding="utf-8", dir=args.out, delete=False) as f:
        json.dump(document, f, indent=2, ensure_ascii=False)
        f.write("\n")
    os.chmod(f.name, 0o644)
    os.replace(f.name, target)
    print(f"release: {published}\nrelease: {published}.minisig\nrelease: {target}")
    print(f"release: serve the installer at {url}, then the manifest at {args.endpoint}")
    return 0


def main(argv=None):
    try:
        return release(parse_args(argv))
    except (ReleaseError, OSError) as error:
        print(f"release: error: {error}", file=sys.stderr)
        return 1


if __name__ == "__main__":
    sys.exit(main())
