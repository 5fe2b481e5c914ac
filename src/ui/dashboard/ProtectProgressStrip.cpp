#include "ui/dashboard/ProtectProgressStrip.h"

#include "platform/base/VisiblePath.h"
#include "ui/dashboard/BusyIndicator.h"
#include "ui/design/Colors.h"
#include "ui/design/ElidedLabel.h"
#include "ui/design/PathElision.h"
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

// What one entry of a folder weighs on the bar, in bytes: about what archiving one costs beside its content.
constexpr qint64 entryWeight = 4096;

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
        // The share sealed, in thousandths.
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
        setAccessibleName(PathElision::spoken(m_text->fullText()));
        // Until the engine knows the size (a folder before it has been looked at), how far it is cannot be told.
        // A folder's entries weigh beside its bytes, so that a tree of many small or empty files moves as well.
        const qint64 bytesTotal = qMax<qint64>(0, progress.total);
        const qint64 entriesTotal = qMax<qint64>(0, progress.entriesTotal);
        const qint64 total = bytesTotal + entryWeight * entriesTotal;
        const bool known = total > 0;
        m_spinner->setVisible(!known);
        m_bar->setVisible(known);
        m_size->setVisible(known);
        if (!known)
            return;
        const qint64 bytesDone = qBound<qint64>(0, progress.done, bytesTotal);
        const qint64 entriesDone = qBound<qint64>(0, progress.entriesDone, entriesTotal);
        const qint64 done = bytesDone + entryWeight * entriesDone;
        m_bar->setValue(int(done * 1000 / total));
        m_bar->setAccessibleName(PathElision::spoken(m_text->fullText()));
        // Sizes while there are bytes to tell; a folder of empty files counts its items.
        const auto text = [&](qint64 shownDone) {
            if (bytesTotal > 0)
                return sizeText(shownDone) + QStringLiteral(" of ") + sizeText(bytesTotal);
            return QLocale().toString(shownDone) + QStringLiteral(" of ") + QLocale().toString(entriesTotal) +
                   QStringLiteral(" items");
        };
        m_size->setText(text(bytesTotal > 0 ? bytesDone : entriesDone));
        m_size->setAccessibleName(m_size->text());
        // As wide as the longest text it will show, so the bar stays put while the count grows.
        m_size->setMinimumWidth(
            m_size->fontMetrics().horizontalAdvance(text(bytesTotal > 0 ? bytesTotal : entriesTotal)));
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
