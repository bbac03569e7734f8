#pragma once

#include <QWidget>

// What the content area shows while no service is known yet and a scan runs: a spinner and
// "Scanning ports…".
class LoadingView : public QWidget
{
    Q_OBJECT

public:
    explicit LoadingView(QWidget *parent = nullptr);
};
