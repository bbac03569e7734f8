#include <QtTest>

class Tst_projectdetector : public QObject
{
    Q_OBJECT
};

QTEST_GUILESS_MAIN(Tst_projectdetector)
#include "tst_projectdetector.moc"
