"""FTPS client helpers shared by the end-to-end tests and the benchmark: a throwaway certificate,
a client context that trusts it, a raw reply reader and an FTP_TLS that resumes TLS sessions."""

import ftplib
import os
import ssl
import subprocess


def make_certificate(folder):
    """A self-signed certificate and its key (PEM) in folder."""
    certificate = os.path.join(folder, "cert.pem")
    key = os.path.join(folder, "key.pem")
    subprocess.run(
        ["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
         "-subj", "/CN=127.0.0.1", "-keyout", key, "-out", certificate],
        check=True, capture_output=True)
    return certificate, key


def client_context():
    context = ssl.create_default_context()
    context.check_hostname = False
    context.verify_mode = ssl.CERT_NONE
    return context


def read_reply(stream):
    """One complete (possibly multi-line) FTP reply from a socket file."""
    reply = first = stream.readline()
    if first[3:4] == b"-":
        while True:
            line = stream.readline()
            reply += line
            if not line or line.startswith(first[:3] + b" "):
                break
    return reply


class SessionReusingFtpTls(ftplib.FTP_TLS):
    """FTP_TLS that offers the control connection's TLS session on every data connection (as
    curl and lftp do) and remembers whether the server resumed it."""

    def __init__(self, *args, **kwargs):
        super().__init__(*args, **kwargs)
        self.data_sessions_reused = []

    def ntransfercmd(self, cmd, rest=None):
        conn, size = ftplib.FTP.ntransfercmd(self, cmd, rest)
        if self._prot_p:
            conn = self.context.wrap_socket(conn, server_hostname=self.host,
                                            session=self.sock.session)
            self.data_sessions_reused.append(conn.session_reused)
        return conn, size
