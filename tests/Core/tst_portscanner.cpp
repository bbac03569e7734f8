#include <QtTest>

class Tst_portscanner : public QObject
{
    Q_OBJECT
};

QTEST_GUILESS_MAIN(Tst_portscanner)
#include "tst_portscanner.moc"
