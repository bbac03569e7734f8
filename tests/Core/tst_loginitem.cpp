/*
 * Checks how login-item state is read and switched through LoginItem, with a scripted platform in
 * place of the real one. A setEnabled row gives a starting status, what the platform does when
 * asked for a change, and what must come back. The test slot copies the row into a fresh
 * FakeAutostart, calls LoginItem and compares both the result and the list of calls, so a
 * superfluous request fails a row even when the answer is right.
 */
#include "Core/LoginItem.h"

#include <QtTest>

namespace {

using Status = Autostart::Status;

// A platform whose answers are set by the test, with every change asked of it written down.
class FakeAutostart final : public Autostart
{
public:
    // status() reports this; a change that succeeds overwrites it, a refused one leaves it as it
    // was.
    Status current = Status::notRegistered;
    Status afterRegister = Status::enabled;
    Status afterUnregister = Status::notRegistered;
    bool fails = false;
    QStringList calls;

    Status status() override { return current; }
    bool registerItem() override
    {
        // Logged ahead of the failure check, so a refused attempt still shows up in calls.
        calls << QStringLiteral("register");
        if (fails)
            return false;
        current = afterRegister;
        return true;
    }
    bool unregisterItem() override
    {
        calls << QStringLiteral("unregister");
        if (fails)
            return false;
        current = afterUnregister;
        return true;
    }
};

} // namespace

// Lets the enum travel through QTest columns and QFETCH. The macro specialises a Qt template, so
// it has to stand at global scope, outside the anonymous namespace.
Q_DECLARE_METATYPE(Autostart::Status)

class Tst_loginitem : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void isEnabledOnlyWhenEnabled_data();
    void isEnabledOnlyWhenEnabled();
    void setEnabled_data();
    void setEnabled();
};

void Tst_loginitem::isEnabledOnlyWhenEnabled_data()
{
    QTest::addColumn<Status>("status");
    QTest::addColumn<bool>("enabled");
    QTest::newRow("not registered") << Status::notRegistered << false;
    QTest::newRow("enabled") << Status::enabled << true;
    QTest::newRow("requires approval") << Status::requiresApproval << false;
    QTest::newRow("not found") << Status::notFound << false;
}

void Tst_loginitem::isEnabledOnlyWhenEnabled()
{
    QFETCH(Status, status);
    QFETCH(bool, enabled);
    FakeAutostart platform;
    platform.current = status;
    QCOMPARE(LoginItem::isEnabled(platform), enabled);
    // Asking must not change anything: neither register nor unregister may be called.
    QCOMPARE(platform.calls, QStringList());
}

void Tst_loginitem::setEnabled_data()
{
    QTest::addColumn<Status>("status");
    QTest::addColumn<bool>("wanted");
    QTest::addColumn<Status>("afterCall"); // what the platform reports after a change
    QTest::addColumn<bool>("fails");
    QTest::addColumn<QStringList>("calls");
    QTest::addColumn<bool>("result");

    const QStringList none;
    const QStringList reg{"register"};
    const QStringList unreg{"unregister"};
    QTest::newRow("on while registered: nothing to do")
        << Status::enabled << true << Status::enabled << false << none << true;
    QTest::newRow("on") << Status::notRegistered << true << Status::enabled << false << reg << true;
    QTest::newRow("on, refused") << Status::notRegistered << true << Status::notRegistered << true
                                 << reg << false;
    // Registration succeeds here, yet the expected result is false: it follows the status after
    // the call, requiresApproval, and not the call's return value.
    QTest::newRow("on, held for approval")
        << Status::notRegistered << true << Status::requiresApproval << false << reg << false;
    QTest::newRow("on while awaiting approval: registers again")
        << Status::requiresApproval << true << Status::enabled << false << reg << true;
    QTest::newRow("on while not found")
        << Status::notFound << true << Status::enabled << false << reg << true;
    QTest::newRow("off while awaiting approval: not withdrawn")
        << Status::requiresApproval << false << Status::notRegistered << false << none << false;
    QTest::newRow("off while not found")
        << Status::notFound << false << Status::notRegistered << false << none << false;
    QTest::newRow("off while not registered")
        << Status::notRegistered << false << Status::notRegistered << false << none << false;
    QTest::newRow("off") << Status::enabled << false << Status::notRegistered << false << unreg
                         << false;
    // The mirror case: true means that the item is still on, not that the request worked.
    QTest::newRow("off, refused: stays on")
        << Status::enabled << false << Status::enabled << true << unreg << true;
}

void Tst_loginitem::setEnabled()
{
    QFETCH(Status, status);
    QFETCH(bool, wanted);
    QFETCH(Status, afterCall);
    QFETCH(bool, fails);
    QFETCH(QStringList, calls);
    QFETCH(bool, result);
    FakeAutostart platform;
    platform.current = status;
    // One column serves both directions, because no row expects more than one change.
    platform.afterRegister = afterCall;
    platform.afterUnregister = afterCall;
    platform.fails = fails;
    QCOMPARE(LoginItem::setEnabled(wanted, platform), result);
    QCOMPARE(platform.calls, calls);
}

QTEST_GUILESS_MAIN(Tst_loginitem)
#include "tst_loginitem.moc"
