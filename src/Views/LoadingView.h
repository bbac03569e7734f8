#pragma once

#include <QWidget>

// What the content area shows while no service is known and a scan runs: a spinner and
// "Scanning ports…", centred in whatever height it is given.
class LoadingView : public QWidget
{
    Q_OBJECT

public:
    explicit LoadingView(QWidget *parent = nullptr);
};
