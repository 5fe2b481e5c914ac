#pragma once

#include <QAbstractButton>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

class QMenu;

// Read and write access to a value that someone else owns.
template <typename T> struct Binding {
    std::function<T()> get;
    std::function<void(const T&)> set;
};

// The text shown for a text option; option types of the views provide their own `rawValue` overload.
inline QString rawValue(const QString& text) {
    return text;
}

// The compact drop-down chooser: a dark field of fixed width showing the current choice and an up-down chevron
// badge; a click opens a menu of the options, in order, with a checkmark beside the current one. Choosing an
// option writes it through the binding; the picker keeps no copy of the selection and shows the bound value
// whenever it paints (call update() after changing the value elsewhere). Tab reaches it (the focus ring shows) and
// Space opens the menu; a click opens it without taking the focus. Squeezed below its width, the text gives way and
// the chevron badge stays. Screen readers meet a combo box whose value is the current choice; its owner names it
// (setAccessibleName, or a label whose buddy it is).
class PopPicker : public QAbstractButton {
    Q_OBJECT
public:
    template <typename T, typename RawValue>
    static PopPicker* create(Binding<T> selection, QList<T> options, qreal width, RawValue toText,
                             QWidget* parent = nullptr);
    // The option's text is `rawValue(option)`.
    template <typename T>
    static PopPicker* create(Binding<T> selection, QList<T> options, qreal width, QWidget* parent = nullptr) {
        return create(
            std::move(selection), std::move(options), width, [](const T& option) { return rawValue(option); }, parent);
    }

    QStringList optionTexts() const { return m_texts; }
    QString selectionText() const { return m_selectionText(); }
    qreal fieldWidth() const { return m_width; }
    bool isHovering() const { return m_hover; }
    // The options' menu; its entries are rebuilt each time it opens.
    QMenu* menu() const { return m_menu; }
    void showMenu();

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    PopPicker(QStringList texts, std::function<QString()> selectionText, std::function<bool(int)> isSelected,
              std::function<void(int)> choose, qreal width, QWidget* parent);
    void rebuildMenu();

    QStringList m_texts;
    std::function<QString()> m_selectionText;
    std::function<bool(int)> m_isSelected;
    std::function<void(int)> m_choose;
    qreal m_width;
    bool m_hover = false;
    QMenu* m_menu;
};

template <typename T, typename RawValue>
PopPicker* PopPicker::create(Binding<T> selection, QList<T> options, qreal width, RawValue toText, QWidget* parent) {
    QStringList texts;
    for (const T& option : options)
        texts << toText(option);
    auto selectionText = [selection, toText] { return toText(selection.get()); };
    auto isSelected = [selection, options](int index) { return options.at(index) == selection.get(); };
    auto choose = [selection, options](int index) { selection.set(options.at(index)); };
    return new PopPicker(std::move(texts), std::move(selectionText), std::move(isSelected), std::move(choose), width,
                         parent);
}
