#include "Core/HealthChecker.h"

#include <QFuture>

namespace HealthChecker {

QFuture<Health> check(qint64)
{
    return QtFuture::makeReadyFuture(Health::unknown());
}

} // namespace HealthChecker
