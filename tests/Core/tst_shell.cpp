#include <QtTest>

class Tst_shell : public QObject
{
    Q_OBJECT
};

QTEST_GUILESS_MAIN(Tst_shell)
#include "tst_shell.moc"
