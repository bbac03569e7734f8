/*
 * Stacks a small spinner over a muted line of text between two equal stretches; the spinner
 * animates by itself, so nothing has to be started here.
 */
#include "Views/LoadingView.h"

#include "Views/ProgressSpinner.h"
#include "Views/Theme.h"
#include "Views/ViewStyle.h"

#include <QLabel>
#include <QVBoxLayout>

LoadingView::LoadingView(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("loadingState"));
    // A layout may widen the view but keeps it at the height of its size hint, made up of margins,
    // gap and contents.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);

    auto *spinner = new ProgressSpinner(16, this);
    spinner->setObjectName(QStringLiteral("loadingSpinner"));
    spinner->setFixedSize(spinner->sizeHint());
    auto *label = new QLabel(QStringLiteral("Scanning ports\u2026"), this);
    label->setObjectName(QStringLiteral("loadingText"));
    ViewStyle::styleLabel(label, ViewStyle::systemFont(12), Theme::textMuted());

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 44, 0, 44);
    layout->setSpacing(10);
    // Centred when given more than its own height.
    layout->addStretch(1);
    layout->addWidget(spinner, 0, Qt::AlignHCenter);
    layout->addWidget(label, 0, Qt::AlignHCenter);
    layout->addStretch(1);
}
