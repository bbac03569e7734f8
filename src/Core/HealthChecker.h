#pragma once

#include "Models/Service.h"

#include <QFuture>

// Does something answer HTTP on a local port, and how fast?
namespace HealthChecker {

// Probes http://127.0.0.1:<port>/ ("HEAD", then "GET" if no response came at all), and
// http://[::1]:<port>/ instead when 127.0.0.1 refuses the connection, since many dev servers
// listen on the IPv6 loopback only. Any HTTP status is an answer: `healthy`. No answer gives
// `unreachable`, at the latest after about 5 s; a port outside 0..65535 gives `unknown` at once.
//
// Asynchronous and never blocking: callable from any thread, the probe itself runs on a thread
// of its own, so the future may be waited on anywhere. Any number may run at once. The future
// finishes only after the probe has released its network client.
QFuture<Health> check(qint64 port);

} // namespace HealthChecker
