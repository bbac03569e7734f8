#pragma once

#include "Models/Service.h"

#include <QFuture>

// Does something answer HTTP on a local port, and how fast?
namespace HealthChecker {

// Asynchronous; call it from a thread with a running event loop (the main thread).
// Never fails: an unanswered probe gives `unreachable`.
QFuture<Health> check(qint64 port);

} // namespace HealthChecker
