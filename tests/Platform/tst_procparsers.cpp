#include <QtTest>

class Tst_procparsers : public QObject
{
    Q_OBJECT
};

QTEST_GUILESS_MAIN(Tst_procparsers)
#include "tst_procparsers.moc"
