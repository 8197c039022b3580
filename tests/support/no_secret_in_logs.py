#!/usr/bin/env python3
"""The test run's last check: no secret it made or used shows in any log or
audit row it kept.

The ledger's folder (tests/support/TestLedger.h; the browser cases write into
it too) holds secrets/*.txt, a secret a line, and logs/ and audit/, the texts
to search. Each secret is looked for as it is and as it would be written into
a URL or a JSON string, all at once by grep -F (many fixed strings in one pass
over every file). A secret shorter than MIN_LENGTH would be met by chance and
is left out, said so. Exit 0: nothing found; 1: a secret was found (each place
named, the secret shown by its start only); 2: the ledger cannot be read.

    no_secret_in_logs.py LEDGER_FOLDER
"""
import json
import os
import subprocess
import sys
import tempfile
import urllib.parse

MIN_LENGTH = 8


def forms(secret):
    """The secret and the other forms it would take in a log line."""
    found = {secret,
             urllib.parse.quote(secret, safe=''),
             urllib.parse.quote_plus(secret, safe=''),
             json.dumps(secret)[1:-1],
             json.dumps(secret, ensure_ascii=False)[1:-1]}
    return found


def read_secrets(folder):
    """{form: set of the secrets files it came from}, and the secrets too short."""
    by_form = {}
    short = 0
    directory = os.path.join(folder, 'secrets')
    names = sorted(os.listdir(directory)) if os.path.isdir(directory) else []
    for name in names:
        with open(os.path.join(directory, name), encoding='utf-8', errors='surrogateescape') as f:
            for line in f:
                secret = line.rstrip('\n')
                if not secret:
                    continue
                if len(secret) < MIN_LENGTH:
                    short += 1
                    continue
                for form in forms(secret):
                    by_form.setdefault(form, set()).add(name)
    return by_form, short


def searched_files(folder):
    files = []
    for kind in ('logs', 'audit'):
        directory = os.path.join(folder, kind)
        if os.path.isdir(directory):
            files += [os.path.join(directory, n) for n in sorted(os.listdir(directory))]
    return files


def main(argv):
    if len(argv) != 2:
        print(__doc__.strip().splitlines()[-1].strip(), file=sys.stderr)
        return 2
    folder = argv[1]
    by_form, short = read_secrets(folder)
    files = searched_files(folder)
    size = sum(os.path.getsize(f) for f in files)
    print(f'{len(by_form)} forms of secrets looked for in {len(files)} files ({size} bytes) of {folder}')
    if short:
        print(f'{short} secrets shorter than {MIN_LENGTH} characters left out')
    if not by_form or not files:
        print('nothing to look for' if not by_form else 'no log or audit row was kept')
        return 0
    with tempfile.NamedTemporaryFile('w', encoding='utf-8', errors='surrogateescape', suffix='.patterns',
                                     delete=False) as patterns:
        patterns.write(''.join(form + '\n' for form in sorted(by_form)))
    try:
        # -a: a log with a stray byte is still text; -o: each match alone, to
        # name the secret it is; -H -Z -n: the file (a NUL after it) and the
        # line. Bytes are compared as they are (LC_ALL=C).
        grep = subprocess.run(['grep', '-a', '-o', '-H', '-Z', '-n', '-F', '-f', patterns.name, '--', *files],
                              capture_output=True, env={**os.environ, 'LC_ALL': 'C'})
    finally:
        os.unlink(patterns.name)
    if grep.returncode > 1:
        print('grep failed: ' + grep.stderr.decode(errors='replace'), file=sys.stderr)
        return 2
    findings = [f for f in grep.stdout.decode('utf-8', errors='surrogateescape').split('\n') if f]
    for finding in findings:
        file, rest = finding.split('\0', 1)
        line, match = rest.split(':', 1)
        owners = ', '.join(sorted(by_form.get(match, {'?'})))
        print(f'a secret ({match[:4]}...) of {owners} in {os.path.relpath(file, folder)} line {line}')
    if findings:
        print(f'{len(findings)} secrets found')
        return 1
    print('no secret found')
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
