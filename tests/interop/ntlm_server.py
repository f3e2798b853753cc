#!/usr/bin/python3
"""An HTTP server that demands NTLM and checks the client's NTLMv2 answer.

Run with Debian's /usr/bin/python3: it recomputes the answer with the
python3-ntlm-auth package (MS-NLMP), an implementation independent of the
client under test. MD4 lives in OpenSSL's legacy provider, so the caller
starts it with OPENSSL_CONF naming a configuration that activates it.

    ntlm_server.py PORT CREDENTIALS_FILE

CREDENTIALS_FILE holds three lines: user, domain, password. The account is
found by user and domain ignoring case; the keys are derived, as a domain
controller does, from the user and domain as the client sent them.

Every connection runs its own exchange (NTLM authenticates a connection):
  no Authorization on a connection that was authenticated -> 200
  no or other Authorization  -> 401, WWW-Authenticate: Negotiate and NTLM
  NTLM type 1                -> 401, WWW-Authenticate: NTLM <type 2 with target info>
  NTLM type 3                -> 200 and "ntlm-ok: <user>" when the NTv2 and LMv2
                                responses match, else 401, WWW-Authenticate: NTLM
Each decision is written to standard error, without the password.
"""

import base64
import hmac
import http.server
import os
import struct
import sys

from ntlm_auth import compute_hash
from ntlm_auth.compute_response import ComputeResponse
from ntlm_auth.constants import AvId, NegotiateFlags
from ntlm_auth.messages import TargetInfo

SIGNATURE = b"NTLMSSP\x00"
SERVER_NAME = "INTEROP-SRV"


def read_credentials(path):
    with open(path, encoding="utf-8") as source:
        lines = source.read().split("\n")
    if len(lines) < 3:
        raise SystemExit("credentials file needs user, domain and password lines")
    return lines[0], lines[1], lines[2]


def field(message, offset):
    """A security buffer (length, length, offset) of an NTLM message."""
    length, _, start = struct.unpack("<HHI", message[offset:offset + 8])
    if start + length > len(message):
        raise ValueError("field past the end of the message")
    return message[start:start + length]


def make_target_info():
    info = TargetInfo()
    info[AvId.MSV_AV_NB_DOMAIN_NAME] = "INTEROP".encode("utf-16-le")
    info[AvId.MSV_AV_NB_COMPUTER_NAME] = SERVER_NAME.encode("utf-16-le")
    info[AvId.MSV_AV_DNS_DOMAIN_NAME] = "interop.test".encode("utf-16-le")
    info[AvId.MSV_AV_DNS_COMPUTER_NAME] = "srv.interop.test".encode("utf-16-le")
    info[AvId.MSV_AV_TIMESTAMP] = struct.pack("<Q", 0x01D0000000000000)
    return info


def make_type2(server_challenge, target_info):
    flags = (NegotiateFlags.NTLMSSP_NEGOTIATE_UNICODE |
             NegotiateFlags.NTLMSSP_REQUEST_TARGET |
             NegotiateFlags.NTLMSSP_NEGOTIATE_NTLM |
             NegotiateFlags.NTLMSSP_NEGOTIATE_ALWAYS_SIGN |
             NegotiateFlags.NTLMSSP_TARGET_TYPE_DOMAIN |
             NegotiateFlags.NTLMSSP_NEGOTIATE_TARGET_INFO)
    target_name = "INTEROP".encode("utf-16-le")
    info = target_info.pack()
    header_length = 48
    message = SIGNATURE + struct.pack("<I", 2)
    message += struct.pack("<HHI", len(target_name), len(target_name), header_length)
    message += struct.pack("<I", flags) + server_challenge + b"\x00" * 8
    message += struct.pack("<HHI", len(info), len(info), header_length + len(target_name))
    return message + target_name + info


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    credentials = None

    def do_GET(self):
        token = self.ntlm_token()
        authenticated = getattr(self, "authenticated_user", None)
        if token is None and authenticated is not None:
            # NTLM authenticates the connection: later requests on it pass.
            self.answer(200, ("ntlm-ok: %s, on this connection" % authenticated).encode("utf-8"), None)
            return
        self.authenticated_user = None
        if token is None:
            self.challenge(None, "no NTLM token")
            return
        try:
            message = base64.b64decode(token, validate=True)
        except ValueError:
            self.challenge(None, "token is not Base64")
            return
        if message[:8] != SIGNATURE or len(message) < 12:
            self.challenge(None, "no NTLMSSP signature")
            return
        kind = struct.unpack("<I", message[8:12])[0]
        if kind == 1:
            self.server_challenge = os.urandom(8)
            self.target_info = make_target_info()
            type2 = make_type2(self.server_challenge, self.target_info)
            self.challenge(base64.b64encode(type2).decode("ascii"), "type 1 answered")
        elif kind == 3:
            self.check_type3(message)
        else:
            self.challenge(None, "unexpected message type %d" % kind)

    def ntlm_token(self):
        value = self.headers.get("Authorization", "")
        scheme, _, token = value.partition(" ")
        if scheme.upper() != "NTLM" or not token.strip():
            return None
        return token.strip()

    def check_type3(self, message):
        server_challenge = getattr(self, "server_challenge", None)
        if server_challenge is None:
            self.challenge(None, "type 3 without a challenge on this connection")
            return
        self.server_challenge = None  # one answer per challenge
        try:
            lm = field(message, 12)
            nt = field(message, 20)
            domain = field(message, 28).decode("utf-16-le")
            user = field(message, 36).decode("utf-16-le")
        except (ValueError, struct.error, UnicodeDecodeError) as error:
            self.challenge(None, "malformed type 3: %s" % error)
            return
        known_user, known_domain, password = self.credentials
        if user.upper() != known_user.upper() or domain.upper() != known_domain.upper():
            self.challenge(None, "unknown account %r\\%r" % (domain, user))
            return
        if len(nt) < 48 or len(lm) != 24:
            self.challenge(None, "not an NTLMv2 answer (NT %d bytes, LM %d bytes)" % (len(nt), len(lm)))
            return
        # NTLMv2_CLIENT_CHALLENGE: 1, 1, 6 zero bytes, time, client challenge,
        # 4 zero bytes, AV pairs, 4 zero bytes (MS-NLMP 2.2.2.7, 3.3.2).
        # The proof covers the pairs as the client sent them; a client may
        # add pairs (flags, channel bindings) but must keep the server's.
        blob = nt[16:]
        timestamp = blob[8:16]
        client_challenge = blob[16:24]
        client_info = TargetInfo()
        try:
            client_info.unpack(blob[28:])
        except (struct.error, IndexError):
            self.challenge(None, "malformed AV pairs in the NTv2 response")
            return
        for pair, value in self.target_info.fields.items():
            if client_info[pair] != value:
                self.challenge(None, "AV pair %d of the challenge missing or changed" % pair)
                return
        expected_nt, _ = ComputeResponse._get_NTLMv2_response(
            user, password, domain, server_challenge, client_challenge, timestamp, client_info)
        if not hmac.compare_digest(nt, expected_nt):
            self.challenge(None, "NTv2 response does not match")
            return
        # A client may send Z(24) as LM response when the challenge carries
        # a timestamp (MS-NLMP 3.1.5.1.2); any other value must be LMv2.
        if lm == b"\x00" * 24:
            lm_kind = "zero"
        else:
            expected_lm = ComputeResponse._get_LMv2_response(
                user, password, domain, server_challenge, lm[16:24])
            if not hmac.compare_digest(lm, expected_lm):
                self.challenge(None, "LMv2 response does not match")
                return
            lm_kind = "LMv2"
        self.log_message("accepted %s\\%s (LM: %s)", domain, user, lm_kind)
        self.authenticated_user = user
        self.answer(200, ("ntlm-ok: %s, LM: %s" % (user, lm_kind)).encode("utf-8"), None)

    def challenge(self, token, reason):
        self.log_message("401: %s", reason)
        # Like a Windows server, the opening challenge offers Negotiate first.
        offers = ["Negotiate", "NTLM"] if token is None else ["NTLM " + token]
        self.answer(401, b"<html><body>NTLM required</body></html>", offers)

    def answer(self, code, body, authenticate):
        self.send_response(code)
        for offer in authenticate or []:
            self.send_header("WWW-Authenticate", offer)
        self.send_header("Content-Type", "text/html" if code != 200 else "text/plain")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)


def main():
    if len(sys.argv) != 3:
        raise SystemExit("usage: ntlm_server.py PORT CREDENTIALS_FILE")
    # Fails at start (not in the middle of an exchange) when MD4 is missing.
    compute_hash._ntowfv1("check")
    Handler.credentials = read_credentials(sys.argv[2])
    server = http.server.ThreadingHTTPServer(("127.0.0.1", int(sys.argv[1])), Handler)
    server.daemon_threads = True
    server.serve_forever()


if __name__ == "__main__":
    main()
