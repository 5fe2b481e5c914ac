#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QFont>
#include <QString>
#include <QWidget>

class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class RoundedSurface;

// The pieces every sheet is built from: symbols, texts, the filled buttons and the password entry box.

// One bundled symbol drawn in a colour, `size` pixels square; sharp at any pixel ratio.
class SymbolView : public QWidget {
    Q_OBJECT
public:
    SymbolView(const QString& symbolName, qreal size, const QColor& color, QWidget* parent = nullptr);

    QString symbolName() const { return m_symbolName; }
    QColor color() const { return m_color; }
    void setSymbol(const QString& symbolName, const QColor& color);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_symbolName;
    qreal m_size;
    QColor m_color;
};

// A button without any chrome: only its text, or only its symbol, in one colour. Tab reaches it (a click does not
// focus it); it then shows the focus ring, and keeps room for it around its content.
class PlainButton : public QAbstractButton {
    Q_OBJECT
public:
    // A text button in `font`.
    PlainButton(const QString& text, const QFont& font, const QColor& color, QWidget* parent = nullptr);
    // A symbol button, `symbolSize` pixels square.
    PlainButton(const QString& symbolName, qreal symbolSize, const QColor& color, QWidget* parent = nullptr);

    QString symbolName() const { return m_symbolName; }
    void setSymbolName(const QString& symbolName);
    QColor color() const { return m_color; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_symbolName;
    qreal m_symbolSize = 0;
    QColor m_color;
};

// A whole-row button: a symbol, a title above a description, on a bordered rounded panel; the focus ring while it has
// the focus.
class ChoiceRow : public QAbstractButton {
    Q_OBJECT
public:
    ChoiceRow(const QString& symbolName, const QString& title, const QString& description, QWidget* parent = nullptr);

    QString title() const;
    QString description() const;
    // Also the accessible description.
    void setDescription(const QString& description);
    QString symbolName() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    SymbolView* m_symbol;
    QLabel* m_title;
    QLabel* m_description;
};

// A labelled password box: the label row ("Show"/"Hide" at its trailing edge) above a rounded box holding the field
// and an eye button. Both toggles show only while the field holds text and switch the same state; the text stays.
class PasswordEntry : public QWidget {
    Q_OBJECT
public:
    // Child object names start with `namePrefix` ("password" -> passwordField, passwordShowButton, ...).
    PasswordEntry(const QString& label, qreal labelSize, const QString& placeholder, const QString& namePrefix,
                  QWidget* parent = nullptr);

    QLineEdit* field() const { return m_field; }
    QString text() const;
    bool showPassword() const { return m_showPassword; }
    void setShowPassword(bool value);
    void setStrokeColor(const QColor& color);
    QColor strokeColor() const { return m_strokeColor; }
    // Forgets the typed text.
    void clear();
    // Tab goes from `first`'s field to `second`'s (a password, then its confirmation), and then to the eye buttons:
    // typing on after one Tab fills the second field, and each eye is still reached after the fields.
    static void tabFieldsFirst(PasswordEntry* first, PasswordEntry* second);

signals:
    void textChanged();

private:
    void refresh();

    QLabel* m_label;
    PlainButton* m_showButton;
    RoundedSurface* m_box;
    QLineEdit* m_field;
    PlainButton* m_eyeButton;
    bool m_showPassword = false;
    QColor m_strokeColor;
};

namespace DialogParts {

// The system font at `size` pixels.
QFont font(qreal size, QFont::Weight weight = QFont::Normal);
// A label in that font and colour; `centred` centres its lines and wraps them.
QLabel* label(const QString& text, qreal size, QFont::Weight weight, const QColor& color, bool centred,
              const QString& objectName);
// A PrimaryFilledButtonStyle button (no gradient, radius 8); Return presses it only as its sheet's default button.
QPushButton* filledButton(const QString& text, const QColor& fill, const QString& objectName);
// Re-colours a filled button.
void setButtonFill(QPushButton* button, const QColor& fill);
// "Cancel All" of a request's sheet, beside its Cancel: it also ends the requests waiting behind that request.
QPushButton* cancelAllButton();
// The common button row: secondary button, a flexible spacer, main button.
QHBoxLayout* buttonRow(QWidget* secondary, QWidget* main);

// The common header: a 32-pixel symbol, the title (18 semibold) and the message (14, secondary), centred.
struct Header {
    QWidget* widget;
    SymbolView* icon;
    QLabel* title;
    QLabel* message;
};
Header header(const QString& symbolName, const QColor& symbolColor, const QString& title, const QString& message);

// The size of button labels and of typed text.
inline constexpr qreal controlTextSize = 13;

} // namespace DialogParts
