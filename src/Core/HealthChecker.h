#pragma once

#include "Models/Service.h"

#include <QFuture>

// Does something answer HTTP (or HTTPS) on a local port, and how fast?
namespace HealthChecker {

struct Options
{
    // After "405" or "501" to "HEAD", ask once more with "GET" and report its answer (the
    // answer to "HEAD" when "GET" gets none). For `quillmarctl wait`, whose caller waits for a
    // status that a server serving only "GET" gives to nothing else.
    bool getAfterHeadRefused = false;
    // What the socket is known to speak, from an earlier probe of it.
    Protocol speaks = Protocol::unknown;
};

// Probes http://127.0.0.1:<port>/ ("HEAD", then "GET" if no response came at all), and
// http://[::1]:<port>/ instead when 127.0.0.1 refuses the connection, since many dev servers
// listen on the IPv6 loopback only. Any final HTTP status is an answer: `healthy`, also when
// the headers that follow the status line overflow their cap or never end; an interim 1xx is
// not one. The latency runs from the probe's start to the status line of the answer. No answer
// gives `unreachable`; a port outside 0..65535 gives `unknown` at once, and so does a probe
// that could not be made at all (no descriptor left for its socket): it says nothing about
// the server.
//
// When plain HTTP gets no status line, or a 400 from a server that then closes (what Go's
// servers and nginx answer plain HTTP with on a TLS port), the same probe speaks TLS 1.2 or
// later to the same address and port: https://localhost:<port>/ with "localhost" pinned to
// that address, so the server sees the name it was made for; its certificate is not checked
// (dev servers make their own). An answer over TLS is `healthy` with Protocol::https; when
// TLS does not answer, the plain result stands. `Options::speaks` is what the socket is known to
// speak: `http` or `https` runs that phase only, `neither` sends nothing at all. The result
// says what was learnt: the protocol of an answer, or `neither` when every request reached
// the socket and none of them got HTTP back.
//
// Bounded whatever the server does: the whole probe ends within 5 s of its start, headers are
// read up to 64 KiB and a body up to a few KiB. Redirects are followed only while they stay on
// the probed address and port (at most 5 hops); a redirect anywhere else is the answer itself.
// No connection is ever opened to another address or port, and nothing (connection, cookie,
// credentials) carries over from one probe to the next.
//
// Asynchronous and never blocking: callable from any thread; all probes share one thread of
// their own, so the future may be waited on anywhere. Cancelling the future abandons the probe:
// its connection is closed and no further request is sent. Any number may be asked for at
// once; at most maxInFlight() run together and the rest wait their turn (a probe's 5 s start
// when it runs).
QFuture<Health> check(qint64 port, Options options = {});

// Probes that run at once: a quarter of the descriptor limit, as each holds one socket.
qsizetype maxInFlight();

} // namespace HealthChecker
