#pragma once

#include "Models/Service.h"

#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>

#include <chrono>
#include <memory>

class QVariantAnimation;

// What fades on a row by itself, kept by service id so it survives the list changing
// underneath: how far each row's hover has come, which copy buttons show their
// confirmation, and the status a row showed before its state changed, while it cross-fades
// to the new one. Announces every row whose look changed; the view repaints it.
class RowFades : public QObject
{
    Q_OBJECT

public:
    // How long the status and the actions take to cross-fade, and how long the copy button
    // shows its checkmark.
    static constexpr std::chrono::milliseconds hoverFadeDuration{130};
    static constexpr std::chrono::milliseconds copiedDuration{1100};
    // How long a row's status takes to cross-fade to a new state.
    static constexpr std::chrono::milliseconds statusFadeDuration{180};

    explicit RowFades(QObject *parent = nullptr);
    ~RowFades() override;

    // 0 at rest, 1 fully hovered, in between while fading.
    qreal hoverProgress(const QString &id) const;
    bool isCopied(const QString &id) const;

    // Fades the row's hover towards `to`, from wherever it stands.
    void fadeHover(const QString &id, qreal to);
    // Every row at rest at once, without a fade.
    void clearHover();
    // Shows the row's checkmark for a while; every call schedules its own end.
    void showCopied(const QString &id);
    // Takes note of the health a row shows now. A new state (online, checking, offline,
    // unknown) cross-fades from the one shown before; a new latency of the same state shows
    // at once.
    void noteHealth(const QString &id, const Health &health);
    // The health a row's status cross-fades from, and how far it has come (1 when at rest).
    std::optional<Health> statusFrom(const QString &id) const;
    qreal statusProgress(const QString &id) const;

    // Forgets the rows no longer listed.
    void keepOnly(const QSet<QString> &listed);

Q_SIGNALS:
    void rowChanged(const QString &id);

private:
    struct Fade
    {
        qreal progress = 0.0;
        QVariantAnimation *animation = nullptr;
    };
    void stop(Fade &fade);
    struct StatusFade
    {
        Health shown;
        std::optional<Health> from;
        qreal progress = 1.0;
        QVariantAnimation *animation = nullptr;
    };
    void stop(StatusFade &fade);
    QHash<QString, StatusFade> m_status;

    QHash<QString, Fade> m_fades;
    // Per listed row that was ever copied: whether it shows its checkmark. A row that leaves
    // the list takes its flag along, so resets still pending for it change nothing.
    QHash<QString, std::shared_ptr<bool>> m_copied;
};
