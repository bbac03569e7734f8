#include <QtTest>

class Tst_nativesource : public QObject
{
    Q_OBJECT
};

QTEST_GUILESS_MAIN(Tst_nativesource)
#include "tst_nativesource.moc"
