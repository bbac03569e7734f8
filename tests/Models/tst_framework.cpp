#include <QtTest>

class Tst_framework : public QObject
{
    Q_OBJECT
};

QTEST_GUILESS_MAIN(Tst_framework)
#include "tst_framework.moc"
