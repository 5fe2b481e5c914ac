#include "ui/dashboard/ProtectProgressStrip.h"

#include "platform/VisiblePath.h"
#include "ui/dashboard/BusyIndicator.h"
#include "ui/design/Colors.h"
#include "ui/design/ElidedLabel.h"
#include "ui/design/RoundedProgressBar.h"
#include "ui/design/Typography.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPainter>
#include <QProgressBar>
#include <QSet>
#include <QVBoxLayout>

namespace {

QString sizeText(qint64 bytes) {
    return QLocale().formattedDataSize(bytes, 1, QLocale::DataSizeSIFormat);
}

} // namespace

class ProtectProgressStrip::Line : public QWidget {
public:
    Line() {
        setObjectName(QStringLiteral("protectProgressLine"));
        auto* layout = new QHBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(int(Spacing::controlSpacing));
        // Shortened in the middle when the line is too narrow: the start of the name and its ending both tell.
        m_text = new ElidedLabel(Qt::ElideMiddle);
        m_text->setObjectName(QStringLiteral("protectProgressText"));
        m_text->setFont(Typography::body());
        foregroundColor(m_text, Colors::textPrimary());
        layout->addWidget(m_text, 1);
        m_spinner = new BusyIndicator;
        m_spinner->setObjectName(QStringLiteral("protectProgressSpinner"));
        layout->addWidget(m_spinner);
        // The bytes sealed, in thousandths.
        m_bar = new RoundedProgressBar(withOpacity(Colors::textSecondary(), 0.25), Colors::primary());
        m_bar->setObjectName(QStringLiteral("protectProgressBar"));
        m_bar->setFixedSize(240, 6);
        layout->addWidget(m_bar);
        m_size = new QLabel;
        m_size->setObjectName(QStringLiteral("protectProgressSize"));
        m_size->setFont(Typography::scaledFont(Typography::footnoteSize));
        foregroundColor(m_size, Colors::textSecondary());
        m_size->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        layout->addWidget(m_size);
    }

    void set(const OstrevelManager::ProtectProgress& progress) {
        m_text->setFullText(QStringLiteral("Protecting ") + VisiblePath::shown(progress.name) + QStringLiteral("..."));
        setAccessibleName(m_text->fullText());
        // Until the engine knows the size (a folder before it has been looked at), how far it is cannot be told.
        const bool known = progress.total > 0;
        m_spinner->setVisible(!known);
        m_bar->setVisible(known);
        m_size->setVisible(known);
        if (!known)
            return;
        const qint64 done = qBound<qint64>(0, progress.done, progress.total);
        m_bar->setValue(int(done * 1000 / progress.total));
        m_bar->setAccessibleName(m_text->fullText());
        m_size->setText(sizeText(done) + QStringLiteral(" of ") + sizeText(progress.total));
        m_size->setAccessibleName(m_size->text());
        // As wide as the longest text it will show, so the bar stays put while the count grows.
        const QString widest = sizeText(progress.total) + QStringLiteral(" of ") + sizeText(progress.total);
        m_size->setMinimumWidth(m_size->fontMetrics().horizontalAdvance(widest));
    }

private:
    ElidedLabel* m_text;
    BusyIndicator* m_spinner;
    RoundedProgressBar* m_bar;
    QLabel* m_size;
};

ProtectProgressStrip::ProtectProgressStrip(QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("protectProgressStrip"));
    setAccessibleName(QStringLiteral("Protecting"));
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, Colors::bgBody());
    setPalette(palette);
    m_lines = new QVBoxLayout(this);
    m_lines->setContentsMargins(int(Spacing::xl), int(Spacing::sm), int(Spacing::xl), int(Spacing::sm));
    m_lines->setSpacing(int(Spacing::xs));
    hide();
}

void ProtectProgressStrip::setProtects(const QList<OstrevelManager::ProtectProgress>& protects) {
    QSet<QString> current;
    for (const auto& progress : protects)
        current.insert(progress.path);
    for (auto it = m_byPath.begin(); it != m_byPath.end();) {
        if (!current.contains(it.key())) {
            delete it.value();
            it = m_byPath.erase(it);
        } else {
            ++it;
        }
    }
    for (int index = 0; index < protects.size(); ++index) {
        const auto& progress = protects.at(index);
        Line* line = m_byPath.value(progress.path);
        if (!line) {
            line = new Line;
            m_byPath.insert(progress.path, line);
        }
        if (m_lines->indexOf(line) != index) {
            m_lines->removeWidget(line);
            m_lines->insertWidget(index, line);
        }
        line->set(progress);
    }
    setVisible(!protects.isEmpty());
}
