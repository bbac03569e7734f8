#include <QtTest>

class Tst_healthchecker : public QObject
{
    Q_OBJECT
};

QTEST_GUILESS_MAIN(Tst_healthchecker)
#include "tst_healthchecker.moc"
