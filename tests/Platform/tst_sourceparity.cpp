#include <QtTest>

class Tst_sourceparity : public QObject
{
    Q_OBJECT
};

QTEST_GUILESS_MAIN(Tst_sourceparity)
#include "tst_sourceparity.moc"
