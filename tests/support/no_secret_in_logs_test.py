#!/usr/bin/env python3
"""The last check of a test run (no_secret_in_logs.py) against ledgers made
here: a secret planted in a log or an audit row, as it is or as a URL or a
JSON string would carry it, is found and its place named; a clean ledger, a
blank line among the secrets and a secret too short to look for are not
findings.

    no_secret_in_logs_test.py CHECK_SCRIPT
"""
import os
import subprocess
import sys
import tempfile
import unittest

CHECK = None

PASSWORD = 'Xk3-pa ss"wörd/+9'
TOKEN = 'ctk_9fQm2LrT0aZcYv8WbN1sXe4GhJ7uKp6dRiO3lMnBqA5'

# name, secrets (file: lines), logs (file: text), audit (file: text), found
# (the files named, in the order reported), or [] when nothing is to be found.
CASES = [
    ('clean ledger',
     {'a.txt': [PASSWORD, TOKEN]}, {'clockd.log': '<5>clockd started\n<6>user ada logged in\n'},
     {'rows.txt': 'user:ada 127.0.0.1 POST /api/v1/users {"name":"bob"} ok\n'}, []),
    ('token in a log line',
     {'a.txt': [TOKEN]}, {'clockd.log': '<5>started\n<4>refused Bearer ' + TOKEN + ' at once\n'}, {},
     ['logs/clockd.log line 2']),
    ('password in an audit row',
     {'a.txt': [PASSWORD]}, {},
     {'rows.txt': 'ok\nuser:ada 127.0.0.1 POST /api/v1/users ' + PASSWORD + ' ok\n'}, ['audit/rows.txt line 2']),
    ('password as a URL carries it',
     {'a.txt': [PASSWORD]}, {'clockd.log': 'GET /api/v1/records?card=Xk3-pa%20ss%22w%C3%B6rd%2F%2B9\n'}, {},
     ['logs/clockd.log line 1']),
    ('password as a form carries it',
     {'a.txt': [PASSWORD]}, {'clockd.log': 'body user=ada&password=Xk3-pa+ss%22w%C3%B6rd%2F%2B9\n'}, {},
     ['logs/clockd.log line 1']),
    ('password as a JSON string carries it',
     {'a.txt': [PASSWORD]}, {'clockd.log': 'parameters {"password":"Xk3-pa ss\\"wörd/+9"}\n'}, {},
     ['logs/clockd.log line 1']),
    ('password as ASCII JSON carries it',
     {'a.txt': [PASSWORD]}, {'clockd.log': 'parameters {"password":"Xk3-pa ss\\"w\\u00f6rd/+9"}\n'}, {},
     ['logs/clockd.log line 1']),
    ('secret of one case in the log of another',
     {'ApiTest.One-11.txt': [PASSWORD], 'ApiTest.Two-12.txt': [TOKEN]},
     {'ApiTest.Two-12-clockd.log': 'fine\n', 'Console-13-clockd.log': 'x' + TOKEN + 'y\n'}, {},
     ['logs/Console-13-clockd.log line 1']),
    ('each place of several',
     {'a.txt': [PASSWORD, TOKEN]}, {'one.log': TOKEN + '\n', 'two.log': 'ok\n\n' + PASSWORD + '\n'},
     {'rows.txt': TOKEN}, ['logs/one.log line 1', 'logs/two.log line 3', 'audit/rows.txt line 1']),
    ('blank lines among the secrets match nothing',
     {'a.txt': ['', TOKEN, '', '']}, {'clockd.log': 'every line\nof a log\n'}, {}, []),
    ('a secret too short is left out',
     {'a.txt': ['short', TOKEN]}, {'clockd.log': 'a short line\n'}, {}, []),
    ('a log with bytes of no UTF-8',
     {'a.txt': [TOKEN]}, {'clockd.log': b'\xd5\xc5\xc8\xfd ' + TOKEN.encode() + b'\n'}, {},
     ['logs/clockd.log line 1']),
]


def write(path, content):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, 'wb') as f:
        f.write(content if isinstance(content, bytes) else content.encode('utf-8'))


class Ledger(unittest.TestCase):
    def check(self, secrets, logs, audit):
        with tempfile.TemporaryDirectory() as folder:
            for name, lines in secrets.items():
                write(os.path.join(folder, 'secrets', name), ''.join(line + '\n' for line in lines))
            for kind, files in (('logs', logs), ('audit', audit)):
                for name, text in files.items():
                    write(os.path.join(folder, kind, name), text)
            ran = subprocess.run([sys.executable, CHECK, folder], capture_output=True, text=True)
        return ran.returncode, ran.stdout + ran.stderr

    def test_cases(self):
        for name, secrets, logs, audit, found in CASES:
            with self.subTest(name):
                code, said = self.check(secrets, logs, audit)
                places = [line.split(' in ', 1)[1] for line in said.splitlines() if line.startswith('a secret (')]
                self.assertEqual(places, found, said)
                self.assertEqual(code, 1 if found else 0, said)
                # A finding shows the secret's start only.
                for secret in (PASSWORD, TOKEN):
                    self.assertNotIn(secret, said)

    def test_ledger_without_secrets_says_so(self):
        code, said = self.check({}, {'clockd.log': 'a line\n'}, {})
        self.assertEqual(code, 0, said)
        self.assertIn('nothing to look for', said)

    def test_owner_of_the_secret_is_named(self):
        code, said = self.check({'Api.Case-7.txt': [TOKEN]}, {'x.log': TOKEN}, {})
        self.assertEqual(code, 1, said)
        self.assertIn('of Api.Case-7.txt in logs/x.log line 1', said)


if __name__ == '__main__':
    CHECK = sys.argv.pop(1)
    unittest.main()
