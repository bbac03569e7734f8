#pragma once

#include <QKeySequence>
#include <QString>
#include <QWidget>

#include <chrono>

class QAbstractButton;
class QLineEdit;
class QVariantAnimation;

// The filter box between the header and the list. Every edit is reported at once as the
// whole new text; there is no submit step. At its right end it shows the focus shortcut when
// empty and a clear button otherwise. The shortcut (Ctrl+K, Command-K on macOS) focuses the
// field from anywhere in its window, and typed into the focused field it does nothing, where
// a line edit would otherwise delete to the end of the line.
class SearchField : public QWidget
{
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds focusFadeDuration{120};
    // The band the field occupies across the root view, paddings included.
    static constexpr int bandHeight = 54;

    explicit SearchField(QWidget *parent = nullptr);
    ~SearchField() override;

    QString text() const;
    // Leaves the text and the cursor alone when the text is already this.
    void setText(const QString &text);

    // Whether the text input holds the keyboard focus, and how far the outline has come
    // towards its focused colour (0 to 1).
    bool isFocused() const;
    qreal focusProgress() const { return m_focus; }
    // What the shortcut does: moves the keyboard focus into the text input.
    void focusInput();
    QLineEdit *input() const { return m_input; }
    QAbstractButton *clearButton() const { return m_clear; }

    static QKeySequence focusShortcut();
    // The shortcut as the platform writes it: "Ctrl+K" on Linux, "⌘K" on macOS.
    static QString shortcutHint();

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

Q_SIGNALS:
    void textChanged(const QString &text);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    QRectF fieldRect() const;
    void layoutChildren();
    void updateTrailing();
    void fadeFocus(bool focused);

    QLineEdit *m_input;
    QAbstractButton *m_clear;
    QWidget *m_hint;
    QVariantAnimation *m_focusAnimation;
    qreal m_focus = 0.0;
};
