#pragma once

#include <QString>
#include <QtGlobal>

// Whether this test runs in a network of its own (tests/support/netns_run.c): then every
// listener it can see is its own. Otherwise it shares the machine's network, and must narrow
// what it sees to its own fixtures (by pid, port or folder).
namespace TestNetwork {

inline bool isPrivate()
{
    return qEnvironmentVariable("QUILLMAR_TEST_NETNS") == QStringLiteral("1");
}

} // namespace TestNetwork
